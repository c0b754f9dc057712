/*
 * Reads the newest commits with git log, using a unit separator between fields and a record
 * separator after each commit. It parses those records into CommitInfo and gives their Json form.
 */
#include "git/git_log.hpp"

#include <algorithm>

#include "git/git_runner.hpp"
#include "git/git_text.hpp"

namespace kelvo::git {

Json to_json(const CommitInfo& c) {
    Json j = Json::object();
    j["hash"] = c.hash;
    j["short"] = c.short_hash;
    j["subject"] = c.subject;
    j["author"] = c.author;
    j["when"] = c.when;
    return j;
}

std::vector<CommitInfo> parse_log(std::string_view text) {
    std::vector<CommitInfo> out;
    for (auto piece : split_all(text, '\x1e')) {
        // the line break after the previous record
        while (!piece.empty() && (piece.front() == '\r' || piece.front() == '\n')) piece.remove_prefix(1);
        while (!piece.empty() && (piece.back() == '\r' || piece.back() == '\n')) piece.remove_suffix(1);
        auto parts = split_all(piece, '\x1f');
        // A piece with fewer than five fields, such as the empty one after the last record, is
        // skipped.
        if (parts.size() < 5) continue;
        out.push_back({std::string(parts[0]), std::string(parts[1]), std::string(parts[2]), std::string(parts[3]),
                       std::string(parts[4])});
    }
    return out;
}

std::vector<std::string> log_args(uint32_t count) {
    // For example, 0 gives "-1", 20 gives "-20" and 1000 gives "-500".
    uint32_t n = count == 0 ? 1 : std::min<uint32_t>(count, 500);
    // a signature check would start gpg and print its lines into the records
    return {"log", "-" + std::to_string(n), "--no-show-signature", "--format=%H%x1f%h%x1f%s%x1f%an%x1f%ar%x1e"};
}

std::vector<CommitInfo> git_log(const std::string& repo, uint32_t count) {
    auto out = run_git(repo, log_args(count));
    if (!out) return {};
    return parse_log(*out);
}

}  // namespace kelvo::git
