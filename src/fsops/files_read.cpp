/*
 * Serves the explorer and the editor from disk: one folder's entries, sorted with folders first
 * and then by lower-cased name, and one regular file's bytes, refused above kMaxReadBytes and left
 * out when they are not text. Both use raw POSIX calls, close descriptors through the local Fd
 * holder, and turn each OS failure into an error of the form "path: reason". The to_json overloads
 * shape both results for the page.
 */
#include "fsops/files_read.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fsops/core/path_text.hpp"
#include "fsops/files_lower.hpp"
#include "main/os_error.hpp"
#include "main/text.hpp"

namespace kelvo {
namespace {

Error path_error(const std::string& path, int code) { return err(path + ": " + os_error(code)); }

// Closes the descriptor it holds when it goes out of scope, so every early return closes it;
// setting fd to -1 hands ownership elsewhere.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

Result<std::vector<DirEntry>> list_folder(const std::string& path) {
    // The folder is opened as a descriptor rather than with opendir, so the same descriptor can
    // serve the fstatat lookups by entry name below.
    Fd dirfd{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dirfd.fd < 0) return path_error(path, errno);
    DIR* dir = ::fdopendir(dirfd.fd);
    if (!dir) return path_error(path, errno);
    int fd = dirfd.fd;
    dirfd.fd = -1;  // closedir owns it now

    // One slash is ensured between folder and name: "/src" gives "/src/x", while "/" stays as it
    // is.
    std::string prefix = path;
    if (prefix.empty() || prefix.back() != '/') prefix += '/';
    struct Keyed {
        DirEntry entry;
        std::string key;
    };
    std::vector<Keyed> items;
    while (struct dirent* d = ::readdir(dir)) {
        std::string name = d->d_name;
        if (name == "." || name == ".." || name == ".git") continue;
        struct stat own;
        // AT_SYMLINK_NOFOLLOW describes a link itself, so its size is the link's own size; a
        // link's is_dir comes from a second, following lookup, and a dangling link counts as not a
        // folder.
        if (::fstatat(fd, d->d_name, &own, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        DirEntry e;
        e.name = lossy_utf8(name);
        e.path = slash_path(prefix + name);
        e.is_symlink = S_ISLNK(own.st_mode);
        e.size = static_cast<uint64_t>(own.st_size);
        if (e.is_symlink) {
            struct stat target;
            e.is_dir = ::fstatat(fd, d->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        } else {
            e.is_dir = S_ISDIR(own.st_mode);
        }
        std::string key = unicode_lower(e.name);
        items.push_back({std::move(e), std::move(key)});
    }
    ::closedir(dir);
    // Stable, so names with equal keys keep readdir order; for example, folder "Zed" and files "b"
    // and "A" come out as Zed, A, b.
    std::stable_sort(items.begin(), items.end(), [](const Keyed& a, const Keyed& b) {
        if (a.entry.is_dir != b.entry.is_dir) return a.entry.is_dir;
        return a.key < b.key;  // bytewise, a prefix first
    });
    std::vector<DirEntry> out;
    out.reserve(items.size());
    for (auto& k : items) out.push_back(std::move(k.entry));
    return out;
}

Result<FileContent> read_file(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return path_error(path, errno);
    if (S_ISDIR(st.st_mode)) return path_error(path, EISDIR);
    if (!S_ISREG(st.st_mode)) return err(path + ": not a regular file");
    if (static_cast<uint64_t>(st.st_size) > kMaxReadBytes) return err(path + " is larger than 24 MB");

    // O_NONBLOCK: should the path have become a pipe since the check, opening it cannot hang
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return path_error(path, errno);
    // The opened descriptor is checked again, so a path replaced by something else between stat
    // and open is still refused.
    struct stat now;
    if (::fstat(f.fd, &now) != 0) return path_error(path, errno);
    if (!S_ISREG(now.st_mode)) return err(path + ": not a regular file");

    std::string bytes;
    bytes.reserve(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(now.st_size), kMaxReadBytes)));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return path_error(path, errno);
        if (n == 0) break;
        bytes.append(buf, static_cast<size_t>(n));
        // a file that grows while it is read is still held to the ceiling
        if (bytes.size() > kMaxReadBytes) return err(path + " is larger than 24 MB");
    }

    FileContent c;
    // The size comes from the first stat, taken before reading, not from the number of bytes
    // actually read.
    c.size = static_cast<uint64_t>(st.st_size);
    std::string_view probe(bytes.data(), std::min(bytes.size(), kBinaryProbeBytes));
    // A file is binary when a NUL shows in the first kBinaryProbeBytes or any of its bytes are
    // invalid UTF-8, and its content then stays empty; an empty file counts as text with empty
    // content.
    c.binary = probe.find('\0') != std::string_view::npos || !is_valid_utf8(bytes);
    if (!c.binary) c.content = std::move(bytes);
    return c;
}

Json to_json(const DirEntry& e) {
    Json j;
    j["name"] = e.name;
    j["path"] = e.path;
    j["is_dir"] = e.is_dir;
    j["is_symlink"] = e.is_symlink;
    j["size"] = e.size;
    return j;
}

Json to_json(FileContent c) {
    Json j;
    j["content"] = std::move(c.content);
    j["binary"] = c.binary;
    j["size"] = c.size;
    return j;
}

}  // namespace kelvo
