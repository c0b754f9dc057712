// Line counts: numstat queries, the lines of untracked files, the changes inside submodules.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelvo::git {

struct StatusEntry;

// Path relative to the top folder -> (lines added, lines removed); a later record replaces.
using LineCounts = std::unordered_map<std::string, std::pair<uint32_t, uint32_t>>;

LineCounts parse_numstat(std::string_view bytes);

// Staged (`cached`) or unstaged counts; empty on any failure.
LineCounts numstat(const std::string& top, bool cached);
// All changes against the last commit; nothing when the query fails (no commit yet).
std::optional<LineCounts> numstat_head(const std::string& top);

// What the line-count helper hands back.
struct LineCountSet {
    LineCounts staged;
    LineCounts unstaged;
    std::optional<LineCounts> head;
};

// Runs the three numstat queries side by side (the staged and unstaged ones on threads of
// their own); a helper that fails gives its empty map. Fails only when a thread cannot start.
struct HelperStartFailure {
    std::string text;
};
LineCountSet collect_line_counts(const std::string& top, std::optional<HelperStartFailure>& start_failure);

// Fills staged_*, work_*, add and del of every entry.
void apply_line_counts(std::vector<StatusEntry>& entries, const LineCountSet& counts);

// Lines of an untracked file: 0 when it is not a regular file, larger than 4 MiB, unreadable
// or binary (a NUL in its first 8192 bytes).
uint32_t count_file_lines(const std::string& file);

// Lines of the untracked entries, read from `top`.
void count_untracked_lines(const std::string& top, std::vector<StatusEntry>& entries);

// The number of changes inside the submodule at `folder`; 0 when git cannot tell.
uint32_t submodule_changes(const std::string& folder);

}  // namespace kelvo::git
