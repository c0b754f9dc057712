// The recent commits of the current head.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/json.hpp"

namespace kelvo::git {

struct CommitInfo {
    std::string hash;
    std::string short_hash;  // "short" on the wire
    std::string subject;
    std::string author;
    std::string when;
};

Json to_json(const CommitInfo& c);
std::vector<CommitInfo> parse_log(std::string_view text);
// At most 500 commits (1 when `count` is 0), newest first; empty on any failure.
std::vector<CommitInfo> git_log(const std::string& repo, uint32_t count);
// The log's command line for a count.
std::vector<std::string> log_args(uint32_t count);

}  // namespace kelvo::git
