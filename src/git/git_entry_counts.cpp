#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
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

void add_record(std::vector<std::string>& out, std::string_view mode, std::string_view object, std::string_view path) {
    std::string r;
    r.append(mode).append(" ").append(object).append(" 0\t").append(path).push_back('\0');
    out.push_back(std::move(r));
}

// Files counted per small index before the work is shared among more of them: the entries are
// independent of each other (nothing in such an index can pair as a move).
constexpr size_t kRunLeast = 48;
constexpr size_t kRunMost = 4;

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
        if (y != ' ' && f[4] != "000000") add_record(plan.unstaged_records, f[4], f[7], path);
        if (one_of(x, "ARC") && y != 'D') additions = true;
        if (y == 'D' && x != 'A') worktree_deletions = true;
        if (x != ' ' && y != ' ') {
            // changed on both sides: only a file changed in place on both sides is counted
            // against the last commit's side in a small index; anything else may move
            if (kind == '1' && one_of(x, "MT") && one_of(y, "MT") && f[3] != "000000") {
                add_record(plan.head_records, f[3], f[6], path);
            } else {
                plan.head_needs_whole_tree = true;
            }
        }
    }
    // a file deleted in the working tree may pair with an added one only against the last commit
    if (additions && worktree_deletions) plan.head_needs_whole_tree = true;
    return plan;
}

std::optional<std::string> small_index(const std::string& folder, const std::string& records) {
    std::string out = "DIRC";
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be32(2);
    size_t count_at = out.size();
    be32(0);
    uint32_t count = 0;
    size_t oid_len = 0;
    for (auto rec : split_nul(records)) {
        if (rec.empty()) continue;
        // "mode oid 0<TAB>path"
        auto tab = rec.find('\t');
        auto head = split_n(rec.substr(0, tab), ' ', 3);
        if (tab == std::string_view::npos || head.size() != 3) return std::nullopt;
        auto path = rec.substr(tab + 1);
        uint32_t mode = 0;
        for (char c : head[0]) {
            if (c < '0' || c > '7') return std::nullopt;
            mode = mode * 8 + static_cast<uint32_t>(c - '0');
        }
        auto hex = head[1];
        if ((hex.size() != 40 && hex.size() != 64) || (oid_len && oid_len != hex.size() / 2)) return std::nullopt;
        oid_len = hex.size() / 2;
        // the recorded size never matches the file, so git reads each file once, to diff it
        struct stat st {};
        std::string file = folder + "/" + std::string(path);
        uint32_t size = ::lstat(file.c_str(), &st) == 0 ? static_cast<uint32_t>(st.st_size) + 1 : 1;
        if (size == 0) size = 1;
        size_t start = out.size();
        for (int i = 0; i < 6; ++i) be32(0);  // ctime, mtime, dev, ino
        be32(mode);
        be32(0);
        be32(0);
        be32(size);
        for (size_t i = 0; i < hex.size(); i += 2) {
            auto nibble = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                return -1;
            };
            int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out.push_back(static_cast<char>(hi * 16 + lo));
        }
        uint16_t flags = static_cast<uint16_t>(std::min<size_t>(path.size(), 0xFFF));
        out.push_back(static_cast<char>(flags >> 8));
        out.push_back(static_cast<char>(flags & 0xFF));
        out.append(path);
        size_t len = out.size() - start;
        out.append(8 - len % 8, '\0');  // one to eight NULs end the name and pad the entry
        ++count;
    }
    for (int i = 0; i < 4; ++i) out[count_at + i] = static_cast<char>((count >> (24 - 8 * i)) & 0xFF);
    out.append(oid_len ? oid_len : 20, '\0');  // no checksum: git does not check it when reading
    return out;
}

std::optional<LineCounts> numstat_small_index(const std::string& folder, const std::string& records) {
    ScratchFolder scratch;
    if (scratch.path.empty()) return std::nullopt;
    auto index_file = scratch.path + "/index";
    std::vector<std::string> env = {"GIT_INDEX_FILE=" + index_file};
    auto index = small_index(folder, records);
    bool written = false;
    if (index) {
        std::ofstream f(index_file, std::ios::binary | std::ios::trunc);
        written = static_cast<bool>(f.write(index->data(), static_cast<std::streamsize>(index->size())));
    }
    if (!written) {
        auto made = run_git_env(folder, {"update-index", "-z", "--index-info"}, env, records);
        if (!made || made->code != 0) return std::nullopt;
    }
    auto out = run_git_env(folder, numstat_args({"diff"}), env);
    if (!out || out->code != 0) return std::nullopt;
    return parse_numstat(out->out);
}

std::vector<std::string> record_runs(const std::vector<std::string>& records, size_t least, size_t most) {
    size_t runs = std::max<size_t>(1, std::min(most, records.size() / std::max<size_t>(least, 1)));
    std::vector<std::string> out(runs);
    for (size_t i = 0; i < records.size(); ++i) out[i * runs / records.size()] += records[i];
    if (records.empty()) out.clear();
    return out;
}

namespace {

// The counts of all runs together, or nothing when one of them fails.
std::optional<LineCounts> numstat_runs(const std::string& folder, const std::vector<std::string>& records) {
    auto runs = record_runs(records, kRunLeast, kRunMost);
    std::vector<std::optional<LineCounts>> parts(runs.size());
    {
        std::vector<std::jthread> threads;
        for (size_t i = 1; i < runs.size(); ++i)
            threads.emplace_back([&, i] { guarded([&] { parts[i] = numstat_small_index(folder, runs[i]); }); });
        if (!runs.empty()) guarded([&] { parts[0] = numstat_small_index(folder, runs[0]); });
    }
    LineCounts all;
    for (auto& p : parts) {
        if (!p) return std::nullopt;
        all.merge(*p);
    }
    return all;
}

}  // namespace

void count_status_entries(const std::string& folder, std::string_view status_bytes, bool has_commits,
                          LineCountSet& counts) {
    auto plan = plan_counts(status_bytes);
    // the two kinds of counts run side by side; each falls back to its whole query
    std::optional<LineCounts> head;
    std::jthread head_thread([&] {
        guarded([&] {
            if (!has_commits) return;  // the whole query fails too: no counts against a commit
            if (!plan.head_needs_whole_tree && plan.head_records.empty()) return;  // the sums are its counts
            if (!plan.head_needs_whole_tree) head = numstat_runs(folder, plan.head_records);
            if (!head) head = numstat_head(folder);
        });
    });
    guarded([&] {
        std::optional<LineCounts> unstaged;
        if (plan.unstaged_needs_whole_index) unstaged = numstat(folder, false);
        else if (plan.unstaged_records.empty()) unstaged = LineCounts{};
        else unstaged = numstat_runs(folder, plan.unstaged_records);
        counts.unstaged = unstaged ? std::move(*unstaged) : numstat(folder, false);
    });
    head_thread.join();
    counts.head = std::move(head);
}

}  // namespace kelvo::git
