/*
 * Lists the files below a root depth first, with each folder's entries sorted by name, and reads
 * each candidate into a reused buffer. Lister::walk builds each relative path as it descends and
 * hands it to a callback. visit_text_files pairs the listing with one TextFileReader and passes
 * each readable text file to a visitor, one at a time. A false from the callback, or the stop
 * flag, ends the whole walk, and the false is passed back up to the caller.
 */
#include "fsops/search_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fsops/walk.hpp"

namespace kelvo {
namespace {

struct Lister {
    const std::function<bool(const std::string&)>& on_file;
    const std::atomic<bool>* stop;

    struct Entry {
        std::string name;
        unsigned char type;
    };

    bool walk(const std::string& dir, const std::string& rel) {
        // The stop flag is checked once per folder entered, not per file.
        if (stop && stop->load(std::memory_order_relaxed)) return false;
        DIR* d = ::opendir(dir.c_str());
        // A folder that cannot be opened is skipped, not reported.
        if (!d) return true;
        std::vector<Entry> entries;
        while (dirent* e = ::readdir(d)) {
            std::string_view name = e->d_name;
            if (name == "." || name == "..") continue;
            unsigned char type = e->d_type;
            // When readdir gives no type, lstat decides, so a link still counts as a link; sockets
            // and devices become DT_FIFO and are dropped below.
            if (type == DT_UNKNOWN) {
                struct stat st{};
                std::string path = join_path(dir, name);
                if (::lstat(path.c_str(), &st) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_FIFO;
            }
            // links (to files or folders) are never followed; only regular files are read
            if (type != DT_DIR && type != DT_REG) continue;
            if (type == DT_DIR && is_skip_dir(name)) continue;
            entries.push_back(Entry{std::string(name), type});
        }
        ::closedir(d);
        // Sorting std::string names gives byte order, so results do not depend on readdir's order.
        // The folder is closed before recursing, so no handle stays open while subfolders are
        // walked.
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
        for (auto& e : entries) {
            std::string child = rel.empty() ? e.name : rel + "/" + e.name;
            if (e.type == DT_DIR) {
                if (!walk(join_path(dir, e.name), child)) return false;
            } else if (!on_file(child)) {
                return false;
            }
        }
        return true;
    }
};

}  // namespace

std::optional<std::string_view> TextFileReader::read(const std::string& path) {
    // O_NONBLOCK: a FIFO put in place of a file after the listing must not block the walk
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > SEARCH_MAX_BYTES) {
        ::close(fd);
        return std::nullopt;
    }
    size_t want = static_cast<size_t>(st.st_size) + 1;
    // The buffer holds at least size+1 bytes and 64 KiB, and is replaced only when too small, so
    // most files reuse it.
    if (cap_ < want) {
        cap_ = std::max(want, size_t{64 * 1024});
        buf_ = std::make_unique_for_overwrite<char[]>(cap_);
    }
    size_t len = 0;
    for (;;) {
        if (len == cap_) {
            // the file grew while it was read
            auto bigger = std::make_unique_for_overwrite<char[]>(cap_ * 2);
            ::memcpy(bigger.get(), buf_.get(), len);
            buf_ = std::move(bigger);
            cap_ *= 2;
        }
        ssize_t r = ::read(fd, buf_.get() + len, cap_ - len);
        if (r < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (r == 0) break;
        len += static_cast<size_t>(r);
        // the size the file had when opened is all there is unless it grew meanwhile; one more
        // read only to see the end would cost a system call per file
        if (len == static_cast<size_t>(st.st_size) && len > 0) break;
    }
    ::close(fd);
    // Only the first BINARY_PROBE_BYTES are probed; a NUL byte later in the file does not reject
    // it.
    if (::memchr(buf_.get(), 0, std::min(len, BINARY_PROBE_BYTES))) return std::nullopt;
    return std::string_view(buf_.get(), len);
}

bool list_text_walk(const std::string& root, const std::function<bool(const std::string&)>& on_file,
                    const std::atomic<bool>* stop) {
    Lister l{on_file, stop};
    return l.walk(root, "");
}

bool visit_text_files(const std::string& dir, const std::function<bool(const TextFile&)>& visitor) {
    // One reader serves the whole walk, so each view handed to visitor is overwritten by the next
    // file.
    TextFileReader reader;
    return list_text_walk(dir, [&](const std::string& rel) {
        std::string path = join_path(dir, rel);
        auto bytes = reader.read(path);
        if (!bytes) return true;
        return visitor(TextFile{rel, path, *bytes});
    });
}

}  // namespace kelvo
