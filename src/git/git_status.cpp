/*
 * Builds the repository status from git's porcelain v2 output and fills each entry's line counts.
 * git_status starts the top-folder query and the staged numstat on helper threads beside the
 * status query, then, inside a repository, runs the per-entry counts on a third thread while this
 * thread parses, sorts and counts untracked lines. parse_status turns header records into branch
 * fields and entry records into StatusEntry values through fill_entry. The variables the threads
 * write are read only after their joins. to_json gives the shape the page receives.
 */
#include "git/git_status.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <thread>

#include "git/git_numstat.hpp"
#include "git/git_runner.hpp"
#include "git/git_text.hpp"
#include "main/panic.hpp"
#include "main/text.hpp"

namespace kelvo::git {
namespace {

// The first character of a text (a whole UTF-8 sequence), or nothing.
std::string first_char(std::string_view s) {
    if (s.empty()) return {};
    auto c = static_cast<unsigned char>(s[0]);
    // The lead byte gives the length: below 0x80 one byte, 0xF0 and up four, 0xE0 and up three,
    // otherwise two; a sequence cut short by the end of the text is returned as far as it goes.
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    return std::string(s.substr(0, std::min(n, s.size())));
}

// The state letter at a position of XY: "." and a missing one mean no change, a blank.
std::string state_letter(std::string_view xy, size_t pos) {
    std::string rest(xy);
    // Steps over whole characters, so a multibyte letter before pos counts as one position; XY
    // ".M" at pos 1 gives "M".
    for (size_t i = 0; i < pos && !rest.empty(); ++i) rest.erase(0, first_char(rest).size());
    auto c = first_char(rest);
    return c.empty() || c == "." ? " " : c;
}

bool char_at(std::string_view field, size_t pos, char want) { return pos < field.size() && field[pos] == want; }

void read_header(std::string_view rec, GitStatus& st) {
    auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        // Each value is the text after its key, e.g. "# branch.ab +3 -1" gives "+3 -1", which the
        // loop reads as ahead 3 and behind 1.
        if (rec.substr(0, key.size()) == key) return rec.substr(key.size());
        return std::nullopt;
    };
    if (auto head = value("# branch.head ")) {
        if (*head == "(detached)") {
            st.branch = "HEAD";
            st.detached = true;
        } else {
            st.branch = std::string(*head);
            st.detached = false;
        }
    } else if (auto up = value("# branch.upstream ")) {
        st.upstream = std::string(*up);
    } else if (auto ab = value("# branch.ab ")) {
        for (auto piece : split_n(*ab, ' ', SIZE_MAX)) {
            if (piece.starts_with("+")) st.ahead = parse_u32(piece.substr(1));
            else if (piece.starts_with("-")) st.behind = parse_u32(piece.substr(1));
        }
    }
}

void fill_entry(StatusEntry& e, char kind, std::string_view xy, std::string_view sub, bool nested,
                const StatusProbes& probes) {
    e.index = state_letter(xy, 0);
    e.worktree = state_letter(xy, 1);
    if (kind == '?') {
        e.unstaged = true;
        e.untracked = true;
    } else {
        // Unmerged records ('u') are never staged and always unstaged, whatever their XY letters
        // say.
        e.staged = e.index != " " && kind != 'u';
        e.unstaged = e.worktree != " " || kind == 'u';
        e.conflicted = kind == 'u';
    }
    // The submodule field is "N..." for a plain path; for a submodule it is S followed by C, M and
    // U for a changed commit, tracked changes and untracked files, each "." when absent.
    if (sub.starts_with("S")) {
        e.submodule = true;
        e.sub_commit_changed = char_at(sub, 1, 'C');
        e.sub_dirty = char_at(sub, 2, 'M') || char_at(sub, 3, 'U');
        // A submodule is stageable only when the index has something to record: a new commit, an
        // index change, or its removal or addition in the working tree.
        e.stageable = e.sub_commit_changed || e.index != " " || e.worktree == "D" || e.worktree == "A";
        if (e.sub_dirty && probes.sub_changes) e.sub_changes = probes.sub_changes(e.path);
    } else {
        // Only '?' records reach here without an S field; an untracked folder holding its own .git
        // is shown as a dirty submodule that cannot be staged.
        e.submodule = nested;
        e.sub_dirty = nested;
        e.stageable = !nested;
    }
}

bool holds_git(const std::string& folder) {
    struct stat st {};
    auto dot_git = folder + "/.git";
    // .git may be a folder or a file, and both count as a repository here.
    return ::stat(dot_git.c_str(), &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
}

// The top folder as the rest of the program writes paths: links resolved, absolute.
std::string resolve_root(const std::string& top) {
    // realpath with a null buffer allocates the result, which has to be released with free.
    if (char* real = ::realpath(top.c_str(), nullptr)) {
        std::string out = real;
        std::free(real);
        return lossy_utf8(out);
    }
    return lossy_utf8(std::filesystem::path(top).lexically_normal().string());
}

}  // namespace

Json to_json(const StatusEntry& e) {
    Json j = Json::object();
    j["path"] = e.path;
    j["orig_path"] = e.orig_path ? Json(*e.orig_path) : Json(nullptr);
    j["index"] = e.index;
    j["worktree"] = e.worktree;
    j["staged"] = e.staged;
    j["unstaged"] = e.unstaged;
    j["untracked"] = e.untracked;
    j["conflicted"] = e.conflicted;
    j["staged_add"] = e.staged_add;
    j["staged_del"] = e.staged_del;
    j["work_add"] = e.work_add;
    j["work_del"] = e.work_del;
    j["add"] = e.add;
    j["del"] = e.del;
    j["submodule"] = e.submodule;
    j["sub_commit_changed"] = e.sub_commit_changed;
    j["sub_dirty"] = e.sub_dirty;
    j["sub_changes"] = e.sub_changes;
    j["stageable"] = e.stageable;
    return j;
}

Json to_json(const GitStatus& s) {
    Json j = Json::object();
    j["is_repo"] = s.is_repo;
    j["root"] = s.root;
    j["branch"] = s.branch;
    j["detached"] = s.detached;
    j["upstream"] = s.upstream ? Json(*s.upstream) : Json(nullptr);
    j["ahead"] = s.ahead;
    j["behind"] = s.behind;
    Json entries = Json::array();
    for (const auto& e : s.entries) entries.push_back(to_json(e));
    j["entries"] = std::move(entries);
    j["has_commits"] = s.has_commits;
    return j;
}

void parse_status(std::string_view bytes, const StatusProbes& probes, GitStatus& st) {
    auto records = split_nul(bytes);
    for (size_t i = 0; i < records.size(); ++i) {
        // Splitting on NUL leaves an empty piece after the final terminator; it and any other
        // empty record are skipped.
        if (records[i].empty()) continue;
        auto rec = lossy_utf8(records[i]);
        if (rec.starts_with("# ")) {
            read_header(rec, st);
            continue;
        }
        char kind = rec[0];
        StatusEntry e;
        std::string_view xy, sub;
        bool nested = false;
        if (kind == '1' || kind == '2' || kind == 'u') {
            // The path is the last field: 9 for ordinary changes, 10 for renames and copies (with
            // their score field), 11 for unmerged entries; split_n keeps any blanks inside the
            // path in that last piece.
            size_t want = kind == '1' ? 9 : kind == '2' ? 10 : 11;
            auto f = split_n(rec, ' ', want);
            if (f.size() < want) continue;
            xy = f[1];
            sub = f[2];
            e.path = std::string(f[want - 1]);
            if (kind == '2') {
                // the former path is the next record, never an entry of its own
                if (i + 1 < records.size()) e.orig_path = lossy_utf8(records[++i]);
            }
        } else if (kind == '?') {
            xy = "??";
            sub = "N...";
            // "? " takes two characters, so the path starts at offset 2.
            e.path = rec.size() > 2 ? rec.substr(2) : std::string();
            // A trailing slash marks an untracked folder; the slashes are removed before probing
            // whether it holds its own repository.
            if (e.path.ends_with("/")) {
                while (e.path.ends_with("/")) e.path.pop_back();
                nested = probes.is_nested_repo && probes.is_nested_repo(e.path);
            }
        } else {
            continue;
        }
        fill_entry(e, kind, xy, sub, nested, probes);
        st.entries.push_back(std::move(e));
    }
}

void sort_entries(std::vector<StatusEntry>& entries) {
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) keys.emplace_back(lower_case(entries[i].path), i);
    // stable_sort keeps git's order for paths equal once lower-cased, such as "A.txt" and "a.txt".
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<StatusEntry> sorted;
    sorted.reserve(entries.size());
    for (auto& k : keys) sorted.push_back(std::move(entries[k.second]));
    entries = std::move(sorted);
}

Result<GitStatus> git_status(const std::string& repo) {
    // The queries start at once in the folder as passed: git finds the same repository from any
    // folder inside it, and the paths it prints are relative to the top folder. The top folder
    // and the first commit come from one query; the staged counts run beside the status, the
    // other counts follow it, asked only for the entries it found.
    std::optional<std::string> top;
    bool has_commits = false;
    LineCountSet counts;
    LineCounts staged;
    Result<std::string> status = err("");
    GitStatus st;
    std::vector<uint32_t> lines;
    // Starting a std::jthread throws std::system_error when no thread can be made; the catch below
    // turns that into a failure.
    try {
        std::jthread probe([&] {
            guarded([&] {
                auto out = run_git_raw(repo, {"rev-parse", "--show-toplevel", "--verify", "HEAD"});
                if (!out) return;
                auto text = lossy_utf8(out->out);
                auto lines = split_all(text, '\n');
                // the top folder comes first and is printed even when HEAD names no commit yet
                if (lines.size() >= 2 && !lines[0].empty()) top = std::string(lines[0]);
                has_commits = top && out->code == 0;
            });
        });
        std::jthread staged_thread([&] { guarded([&] { staged = numstat(repo, true); }); });
        status = run_git_bytes(repo, {"status", "--porcelain=v2", "-z", "--branch", "--untracked-files=all"});
        probe.join();
        if (!top) {
            GitStatus outside;
            outside.root = repo;
            // The jthread destructor joins the staged query before this returns, so nothing writes
            // to a local after the function ends.
            return outside;
        }
        if (!status) return err(status.error());
        // the counts of the entries found run while the entries are read and their files counted
        std::jthread entry_counts([&] { guarded([&] { count_status_entries(*top, *status, has_commits, counts); }); });
        st.is_repo = true;
        st.root = resolve_root(*top);
        StatusProbes probes;
        probes.is_nested_repo = [&](const std::string& path) { return holds_git(*top + "/" + path); };
        probes.sub_changes = [&](const std::string& path) { return submodule_changes(*top + "/" + path); };
        parse_status(*status, probes, st);
        sort_entries(st.entries);
        lines = untracked_lines(*top, st.entries);
        entry_counts.join();
        staged_thread.join();
    } catch (const std::system_error& e) {
        return err(std::string("failed to start a status helper: ") + e.what());
    }
    // Both joins have happened, so no thread still writes counts or staged.
    counts.staged = std::move(staged);
    apply_line_counts(st.entries, counts);
    // Applied after the numstat counts, so untracked entries end with their file's lines in
    // work_add and add.
    set_untracked_lines(st.entries, lines);
    st.has_commits = has_commits;
    return st;
}

}  // namespace kelvo::git
