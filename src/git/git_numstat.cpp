/*
 * Gathers per-file added and removed line counts for the status view. It runs git diff --numstat
 * in its NUL-separated form and parses the output into a map by path. The maps for staged,
 * unstaged and against-HEAD changes are then spread onto the status entries. Untracked files are
 * counted by reading them directly, and a submodule's changes are the number of records in its own
 * porcelain status.
 */
#include "git/git_numstat.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "git/git_runner.hpp"
#include "git/git_status.hpp"
#include "git/git_text.hpp"
#include "main/panic.hpp"
#include "main/text.hpp"

namespace kelvo::git {
namespace {

// Files larger than 4 MiB count as zero lines and are not read.
constexpr off_t kMaxCountedFile = 4 * 1024 * 1024;
// Only the first 8 KiB are searched for a NUL byte when deciding that a file is binary.
constexpr size_t kBinaryProbe = 8192;

uint32_t count_of(const LineCounts& map, const std::string& path, bool added) {
    auto it = map.find(path);
    if (it == map.end()) return 0;
    return added ? it->second.first : it->second.second;
}

}  // namespace

// Counts are git's own lines (no external diff programs, no text conversion filters), with
// paths relative to the top folder whichever folder inside the repository git runs in.
std::vector<std::string> numstat_args(std::initializer_list<const char*> head) {
    std::vector<std::string> args(head.begin(), head.end());
    for (const char* a : {"--numstat", "-z", "-M", "--no-ext-diff", "--no-textconv", "--no-relative"}) args.emplace_back(a);
    return args;
}

LineCounts parse_numstat(std::string_view bytes) {
    LineCounts out;
    auto pieces = split_nul(bytes);
    for (size_t i = 0; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        auto text = lossy_utf8(pieces[i]);
        auto t1 = text.find('\t');
        if (t1 == std::string::npos) continue;
        auto t2 = text.find('\t', t1 + 1);
        if (t2 == std::string::npos) continue;
        // The counts are the text before the first and second tabs, so the record "3\t1\tsrc/a.c"
        // gives 3 added and 1 removed for src/a.c.
        uint32_t added = parse_u32(std::string_view(text).substr(0, t1));
        uint32_t removed = parse_u32(std::string_view(text).substr(t1 + 1, t2 - t1 - 1));
        std::string path = text.substr(t2 + 1);
        if (path.empty()) {
            // a move or copy: the old path, then the new one, as pieces of their own
            path = i + 2 < pieces.size() ? lossy_utf8(pieces[i + 2]) : std::string();
            // Both name pieces are consumed here so the loop does not read them as records; the
            // counts are keyed by the new path.
            i += 2;
        }
        out[std::move(path)] = {added, removed};
    }
    return out;
}

LineCounts numstat(const std::string& top, bool cached) {
    // With cached, the index is compared with HEAD; otherwise the working tree is compared with
    // the index. Any failure gives an empty map, which looks the same as no changes.
    auto out = run_git_bytes(top, cached ? numstat_args({"diff", "--cached"}) : numstat_args({"diff"}));
    if (!out) return {};
    return parse_numstat(*out);
}

std::optional<LineCounts> numstat_head(const std::string& top) {
    // Unlike numstat, a failure here stays apart from an empty result, so callers can tell the two
    // cases apart and fall back.
    auto out = run_git_bytes(top, numstat_args({"diff", "HEAD"}));
    if (!out) return std::nullopt;
    return parse_numstat(*out);
}

void apply_line_counts(std::vector<StatusEntry>& entries, const LineCountSet& counts) {
    // An absent or empty head map is ignored, and the totals become staged plus unstaged counts,
    // e.g. 2 staged and 3 unstaged added lines give add 5.
    bool use_head = counts.head && !counts.head->empty();
    for (auto& e : entries) {
        auto head = use_head ? counts.head->find(e.path) : LineCounts::const_iterator{};
        if (use_head && head != counts.head->end()) {
            e.add = head->second.first;
            e.del = head->second.second;
        } else {
            e.add = count_of(counts.staged, e.path, true) + count_of(counts.unstaged, e.path, true);
            e.del = count_of(counts.staged, e.path, false) + count_of(counts.unstaged, e.path, false);
        }
        // The per-side counts are set only when the path appears in that map; otherwise the entry
        // keeps its earlier values.
        if (auto it = counts.staged.find(e.path); it != counts.staged.end()) {
            e.staged_add = it->second.first;
            e.staged_del = it->second.second;
        }
        if (auto it = counts.unstaged.find(e.path); it != counts.unstaged.end()) {
            e.work_add = it->second.first;
            e.work_del = it->second.second;
        }
    }
}

uint32_t count_file_lines(const std::string& file) {
    struct stat st {};
    // Missing files, non-regular files and files over the limit all count as 0.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCountedFile) return 0;
    // non-blocking, so a file swapped for a pipe after the check cannot hang the status
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat again {};
    // The file is checked again on the open descriptor, since it may have been replaced between
    // stat and open.
    if (::fstat(fd, &again) != 0 || !S_ISREG(again.st_mode) || again.st_size > kMaxCountedFile) {
        ::close(fd);
        return 0;
    }
    std::string data;
    // The buffer has one byte more than the size, so a read that fills it shows the file grew.
    data.resize(static_cast<size_t>(again.st_size) + 1);
    size_t got = 0;
    for (;;) {
        if (got == data.size()) {
            // Doubling stops once the buffer is above the limit, so a growing file is counted only
            // up to what was read.
            if (data.size() > static_cast<size_t>(kMaxCountedFile)) break;  // grew while read
            data.resize(data.size() * 2);
        }
        ssize_t r = ::read(fd, data.data() + got, data.size() - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return 0;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    data.resize(got);
    if (data.empty()) return 0;
    if (std::memchr(data.data(), '\0', std::min(data.size(), kBinaryProbe))) return 0;
    auto lines = static_cast<uint64_t>(std::count(data.begin(), data.end(), '\n'));
    // A last line without a final line feed still counts: "a\nb" is 2 lines, and so is "a\nb\n".
    if (data.back() != '\n') ++lines;
    return static_cast<uint32_t>(std::min<uint64_t>(lines, 0xFFFFFFFFu));
}

std::vector<uint32_t> untracked_lines(const std::string& top, const std::vector<StatusEntry>& entries) {
    std::vector<uint32_t> lines(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].untracked) lines[i] = count_file_lines(top + "/" + entries[i].path);
    return lines;
}

void set_untracked_lines(std::vector<StatusEntry>& entries, const std::vector<uint32_t>& lines) {
    // lines pairs with entries by index, as untracked_lines builds it over the same list.
    for (size_t i = 0; i < entries.size() && i < lines.size(); ++i) {
        if (!entries[i].untracked) continue;
        entries[i].work_add = lines[i];
        entries[i].add = lines[i];
    }
}

uint32_t submodule_changes(const std::string& folder) {
    auto out = run_git_bytes(folder, {"status", "--porcelain=v1", "-z", "--untracked-files=normal"});
    if (!out) return 0;
    uint32_t n = 0;
    for (auto piece : split_nul(*out))
        if (piece.size() >= 4) ++n;
    return n;
}

}  // namespace kelvo::git
