// The repository status as the page receives it: branch, upstream, counts and one entry per
// changed, untracked or conflicted path with its line counts.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo::git {

struct StatusEntry {
    std::string path;
    std::optional<std::string> orig_path;
    std::string index = " ";
    std::string worktree = " ";
    bool staged = false;
    bool unstaged = false;
    bool untracked = false;
    bool conflicted = false;
    uint32_t staged_add = 0;
    uint32_t staged_del = 0;
    uint32_t work_add = 0;
    uint32_t work_del = 0;
    uint32_t add = 0;
    uint32_t del = 0;
    bool submodule = false;
    bool sub_commit_changed = false;
    bool sub_dirty = false;
    uint32_t sub_changes = 0;
    bool stageable = false;
};

struct GitStatus {
    bool is_repo = false;
    std::string root;
    std::string branch;
    bool detached = false;
    std::optional<std::string> upstream;
    uint32_t ahead = 0;
    uint32_t behind = 0;
    std::vector<StatusEntry> entries;
    bool has_commits = false;
};

Json to_json(const StatusEntry& e);
Json to_json(const GitStatus& s);

// What parsing the porcelain v2 output needs from the disk, so the parser can be tested alone.
struct StatusProbes {
    // whether the folder at this path (relative to the top folder) holds its own repository
    std::function<bool(const std::string&)> is_nested_repo;
    // the number of changes inside a dirty submodule at this path
    std::function<uint32_t(const std::string&)> sub_changes;
};

// Reads the headers into `status` and appends the entries in git's order.
void parse_status(std::string_view bytes, const StatusProbes& probes, GitStatus& status);

// Orders entries by their lower-case paths, keeping git's order for equal ones.
void sort_entries(std::vector<StatusEntry>& entries);

// The status of the repository that holds `repo`; outside any repository a record with is_repo
// false, never a failure.
Result<GitStatus> git_status(const std::string& repo);

}  // namespace kelvo::git
