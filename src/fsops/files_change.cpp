#include "fsops/files_change.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "fsops/core/path_text.hpp"
#include "fsops/files_lower.hpp"
#include "main/os_error.hpp"

namespace kelvo {
namespace {

Error path_error(const std::string& path, int code) { return err(path + ": " + os_error(code)); }

// The parent as written: the path without its last component and the slashes before it.
std::string written_parent(const std::string& path) {
    size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return "";  // a root has no parent
    size_t cut = path.rfind('/', end - 1);
    if (cut == std::string::npos) return "";  // a bare name
    size_t keep = cut;
    while (keep > 0 && path[keep - 1] == '/') --keep;
    return keep == 0 ? "/" : path.substr(0, keep);
}

Status make_parents(const std::string& path) {
    std::string parent = written_parent(path);
    if (parent.empty()) return ok();
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return path_error(parent, ec.value());
    return ok();
}

// 0 on success, else errno.
int write_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return w < 0 ? errno : EIO;
        off += static_cast<size_t>(w);
    }
    return 0;
}

// Opens `actual` with `flags` and writes the bytes; 0 or the failing errno.
int write_through(const std::string& actual, const std::string& content, int flags) {
    int fd = ::open(actual.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags, 0666);
    if (fd < 0) return errno;
    int e = write_all(fd, content);
    if (::close(fd) != 0 && e == 0) e = errno;
    // a file this call made holds nothing worth keeping
    if (e && (flags & O_EXCL)) ::unlink(actual.c_str());
    return e;
}

std::string random_suffix() {
    unsigned char raw[6];
    randombytes_buf(raw, sizeof raw);
    static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (unsigned char c : raw) s += digits[c % 36];
    return s;
}

// Writes beside `target` and renames over it. Nothing when the folder takes no new file (the
// caller then writes in place); an error text when the write itself failed.
std::optional<Status> replace_whole(const std::string& shown, const std::string& target, const std::string& content,
                                    const struct stat& old) {
    if (sodium_init() < 0) return std::nullopt;
    std::string dir = written_parent(target);
    std::string name = last_name(target).value_or("file");
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = (dir.empty() ? "" : dir == "/" ? "/" : dir + "/") + "." + name + ".kelvo-" + random_suffix();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) return std::nullopt;
    }
    if (fd < 0) return std::nullopt;
    auto fail = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return Status(path_error(shown, e));
    };
    if (geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0)) (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    if (int e = write_all(fd, content)) return fail(e);
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Status(path_error(shown, e));
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int e = errno;
        ::unlink(tmp.c_str());
        return Status(path_error(shown, e));
    }
    return ok();
}

bool same_parent(const std::string& a, const std::string& b) { return parent_text(a) == parent_text(b); }

// The listing of `dir` holds an entry named exactly `name`.
bool listed_exactly(const std::string& dir, const std::string& name) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().native() == name) return true;
    return ec.value() != 0;  // an unreadable folder proves nothing: treat the target as taken
}

bool case_change_of_same_entry(const std::string& from, const std::string& to) {
    auto a = last_name(from), b = last_name(to);
    if (!a || !b || parent_text(from).empty() || parent_text(to).empty()) return false;
    if (!same_parent(from, to) || *a == *b || unicode_lower(*a) != unicode_lower(*b)) return false;
    return !listed_exactly(parent_text(to), *b);
}

}  // namespace

Status rename_reserving_name(const std::string& from, const std::string& to) {
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) return path_error(from, errno);
    if (S_ISDIR(st.st_mode)) {
        // an empty folder made here holds the name; renaming a folder over an empty one is allowed
        if (::mkdir(to.c_str(), 0700) != 0) {
            if (errno == EEXIST) return err(to + " already exists");
            return path_error(from, errno);
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            int e = errno;
            ::rmdir(to.c_str());
            return path_error(from, e);
        }
        return ok();
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) != 0) {
            int e = errno;
            ::unlink(to.c_str());
            return path_error(from, e);
        }
        return ok();
    }
    if (errno == EEXIST) return err(to + " already exists");
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return path_error(from, errno);
    // no hard links either (FAT and the like): the check above is all that can be done
    if (::lstat(to.c_str(), &st) == 0) return err(to + " already exists");
    if (::rename(from.c_str(), to.c_str()) != 0) return path_error(from, errno);
    return ok();
}

Status write_file(const std::string& path, const std::string& content) {
    if (auto made = make_parents(path); !made) return made;
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat own;
        if (::lstat(path.c_str(), &own) != 0) {
            if (errno != ENOENT) return path_error(path, errno);
            int e = write_through(path, content, O_CREAT | O_EXCL);
            if (e == EEXIST) continue;  // made by someone else meanwhile: look again
            if (e) return path_error(path, e);
            return ok();
        }
        std::string target = path;
        if (S_ISLNK(own.st_mode)) {
            auto real = canonical_path(path);
            // a dangling link: writing through it makes its target, as a plain write would
            if (!real) {
                int e = write_through(path, content, O_CREAT | O_TRUNC);
                return e ? Status(path_error(path, e)) : ok();
            }
            target = real->native();
        }
        struct stat st;
        if (::stat(target.c_str(), &st) != 0) return path_error(path, errno);
        if (S_ISDIR(st.st_mode)) return path_error(path, EISDIR);
        if (!S_ISREG(st.st_mode)) return err(path + ": not a regular file");
        // a rename would replace a file the user may not write, so ask as a plain write would
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return path_error(path, errno);
        bool keep_identity = st.st_nlink > 1 || (geteuid() != 0 && st.st_uid != geteuid());
        if (!keep_identity)
            if (auto replaced = replace_whole(path, target, content, st)) return *replaced;
        int e = write_through(target, content, O_TRUNC);
        return e ? Status(path_error(path, e)) : ok();
    }
    return path_error(path, EEXIST);
}

Status create_item(const std::string& path, bool is_dir) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return err(path + " already exists");
    if (is_dir) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        if (ec) return path_error(path, ec.value());
        return ok();
    }
    if (auto made = make_parents(path); !made) return made;
    // exclusive: a file that appeared since the check is never emptied
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return err(path + " already exists");
        return path_error(path, errno);
    }
    ::close(fd);
    return ok();
}

Status rename_item(const std::string& from, const std::string& to) {
    struct stat st;
    if (::stat(to.c_str(), &st) == 0) {
        if (!case_change_of_same_entry(from, to)) return err(to + " already exists");
        if (::rename(from.c_str(), to.c_str()) != 0) return path_error(from, errno);
        return ok();
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return ok();
    int e = errno;
    if (e == EEXIST) return err(to + " already exists");
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) return rename_reserving_name(from, to);
    return path_error(from, e);
}

}  // namespace kelvo
