// The current, local and remote-tracking branches.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo::git {

struct Branches {
    std::string current;
    std::vector<std::string> local;
    std::vector<std::string> remote;
};

Json to_json(const Branches& b);
// Lines ended by line feeds (a carriage return before one dropped); a last piece without a line
// feed is a line only when it is not empty.
std::vector<std::string> split_lines(std::string_view text);
Result<Branches> git_branches(const std::string& repo);

}  // namespace kelvo::git
