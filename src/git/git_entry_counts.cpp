#include <stdlib.h>

#include <filesystem>
#include <thread>

#include "git/git_numstat.hpp"
#include "git/git_runner.hpp"
#include "git/git_text.hpp"
#include "main/panic.hpp"

namespace kelvo::git {
namespace {

// A folder of our own for a small index, removed again whatever happens.
struct ScratchFolder {
    std::string path;
    ScratchFolder() {
        std::string templ = (std::filesystem::temp_directory_path() / "kelvo-git-XXXXXX").string();
        if (::mkdtemp(templ.data())) path = templ;
    }
    ~ScratchFolder() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

void add_record(std::string& out, std::string_view mode, std::string_view object, std::string_view path) {
    out.append(mode).append(" ").append(object).append(" 0\t").append(path).push_back('\0');
}

bool one_of(char c, const char* set) { return c && std::string_view(set).find(c) != std::string_view::npos; }

}  // namespace

CountPlan plan_counts(std::string_view bytes) {
    CountPlan plan;
    bool additions = false, worktree_deletions = false;
    auto records = split_nul(bytes);
    for (size_t i = 0; i < records.size(); ++i) {
        auto rec = records[i];
        if (rec.empty()) continue;
        char kind = rec[0];
        if (kind == 'u') {
            plan.unstaged_needs_whole_index = plan.head_needs_whole_tree = true;
            continue;
        }
        if (kind != '1' && kind != '2') continue;
        size_t want = kind == '1' ? 9 : 10;
        auto f = split_n(rec, ' ', want);
        if (kind == '2') ++i;  // the former path
        if (f.size() < want || f[1].size() < 2) continue;
        // fields: kind XY sub mH mI mW hH hI [score] path
        char x = f[1][0] == '.' ? ' ' : f[1][0];
        char y = f[1][1] == '.' ? ' ' : f[1][1];
        auto path = f[want - 1];
        if (y == 'A') plan.unstaged_needs_whole_index = plan.head_needs_whole_tree = true;
        if (y != ' ' && f[4] != "000000") {
            add_record(plan.unstaged_records, f[4], f[7], path);
            ++plan.unstaged_count;
        }
        if (one_of(x, "ARC") && y != 'D') additions = true;
        if (y == 'D' && x != 'A') worktree_deletions = true;
        if (x != ' ' && y != ' ') {
            // changed on both sides: only a file changed in place on both sides is counted
            // against the last commit's side in a small index; anything else may move
            if (kind == '1' && one_of(x, "MT") && one_of(y, "MT") && f[3] != "000000") {
                add_record(plan.head_records, f[3], f[6], path);
                ++plan.head_count;
            } else {
                plan.head_needs_whole_tree = true;
            }
        }
    }
    // a file deleted in the working tree may pair with an added one only against the last commit
    if (additions && worktree_deletions) plan.head_needs_whole_tree = true;
    return plan;
}

std::optional<LineCounts> numstat_small_index(const std::string& folder, const std::string& records) {
    ScratchFolder scratch;
    if (scratch.path.empty()) return std::nullopt;
    std::vector<std::string> env = {"GIT_INDEX_FILE=" + scratch.path + "/index"};
    auto made = run_git_env(folder, {"update-index", "-z", "--index-info"}, env, records);
    if (!made || made->code != 0) return std::nullopt;
    auto out = run_git_env(folder, numstat_args({"diff"}), env);
    if (!out || out->code != 0) return std::nullopt;
    return parse_numstat(out->out);
}

void count_status_entries(const std::string& folder, std::string_view status_bytes, bool has_commits,
                          LineCountSet& counts) {
    auto plan = plan_counts(status_bytes);
    // the two small queries run side by side; each falls back to its whole query
    std::optional<LineCounts> head;
    std::jthread head_thread([&] {
        guarded([&] {
            if (!has_commits) return;  // the whole query fails too: no counts against a commit
            if (!plan.head_needs_whole_tree && plan.head_count == 0) return;  // the sums are its counts
            if (!plan.head_needs_whole_tree) head = numstat_small_index(folder, plan.head_records);
            if (!head) head = numstat_head(folder);
        });
    });
    guarded([&] {
        std::optional<LineCounts> unstaged;
        if (plan.unstaged_needs_whole_index) unstaged = numstat(folder, false);
        else if (plan.unstaged_count == 0) unstaged = LineCounts{};
        else unstaged = numstat_small_index(folder, plan.unstaged_records);
        counts.unstaged = unstaged ? std::move(*unstaged) : numstat(folder, false);
    });
    head_thread.join();
    counts.head = std::move(head);
}

}  // namespace kelvo::git
