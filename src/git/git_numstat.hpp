// Line counts: numstat queries, the lines of untracked files, the changes inside submodules.
#pragma once
#include <cstdint>
#include <initializer_list>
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

// The arguments of a numstat query that starts with `head` ("diff", "--cached" ...): git's own
// line counts, paths relative to the top folder from any folder inside the repository.
std::vector<std::string> numstat_args(std::initializer_list<const char*> head);

// Staged (`cached`) or unstaged counts; empty on any failure.
LineCounts numstat(const std::string& top, bool cached);
// All changes against the last commit; nothing when the query fails (no commit yet).
std::optional<LineCounts> numstat_head(const std::string& top);

// The three kinds of counts of one status.
struct LineCountSet {
    LineCounts staged;
    LineCounts unstaged;
    std::optional<LineCounts> head;
};


// What the counts of the entries a status found need from its records. A small index that
// holds only those entries (the index side for the unstaged counts, the last commit's side for
// entries changed both in the index and in the working tree) gives git's own counts for them
// without git reading every other file of the working tree again. Where such a small index
// could pair moves differently from the whole one, the whole queries are asked for instead.
struct CountPlan {
    std::vector<std::string> unstaged_records;  // lines for `git update-index -z --index-info`
    std::vector<std::string> head_records;
    bool unstaged_needs_whole_index = false;
    bool head_needs_whole_tree = false;
};
CountPlan plan_counts(std::string_view status_bytes);

// The index file holding `records` (sorted as git sorts them), with sizes that never match the
// files so git compares every one; nothing when a record does not read.
std::optional<std::string> small_index(const std::string& folder, const std::string& records);

// Numstat of the working tree against a small index made of `records`; nothing when that fails.
std::optional<LineCounts> numstat_small_index(const std::string& folder, const std::string& records);

// Cuts records into at most `most` runs of at least `least` records each (one run for fewer),
// each run joined into one input text.
std::vector<std::string> record_runs(const std::vector<std::string>& records, size_t least, size_t most);

// The unstaged counts and the counts against the last commit for the entries of a status
// output, the same as the whole queries give for those entries. `has_commits` tells whether
// HEAD names a commit.
void count_status_entries(const std::string& folder, std::string_view status_bytes, bool has_commits,
                          LineCountSet& counts);

// Fills staged_*, work_*, add and del of every entry.
void apply_line_counts(std::vector<StatusEntry>& entries, const LineCountSet& counts);

// Lines of an untracked file: 0 when it is not a regular file, larger than 4 MiB, unreadable
// or binary (a NUL in its first 8192 bytes).
uint32_t count_file_lines(const std::string& file);

// Lines of the untracked entries, read from `top` (0 for the others), in the entries' order.
std::vector<uint32_t> untracked_lines(const std::string& top, const std::vector<StatusEntry>& entries);
// Sets work_add and add of the untracked entries to those lines.
void set_untracked_lines(std::vector<StatusEntry>& entries, const std::vector<uint32_t>& lines);
inline void count_untracked_lines(const std::string& top, std::vector<StatusEntry>& entries) {
    set_untracked_lines(entries, untracked_lines(top, entries));
}

// The number of changes inside the submodule at `folder`; 0 when git cannot tell.
uint32_t submodule_changes(const std::string& folder);

}  // namespace kelvo::git
