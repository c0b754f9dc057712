/*
 * Installs a downloaded update over the running Linux program and starts the new one. The download
 * must begin with the ELF magic. It is written with mode 0700 into a fresh folder under the plan's
 * temp directory, and a second copy is staged with mode 0755 beside the program. The caller's
 * before-exit action runs only after both copies are on disk. Then rename swaps the staged copy
 * in, and posix_spawn starts it with the plan's arguments and this process's environment.
 */
#include "platform/self_update.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "main/os_error.hpp"
#include "platform/process.hpp"

// Passed to posix_spawn, so the new program inherits the environment as it stands at spawn time.
extern char** environ;

namespace kelvo::platform {
namespace {

namespace fs = std::filesystem;

// The path as the error texts quote it: in double quotes, backslashes and quotes escaped.
std::string quoted(const fs::path& p) {
    // Example: /tmp/a"b becomes "/tmp/a\"b", surrounding quotes included.
    std::string out = "\"";
    for (char c : p.string()) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string at_path(int code, const fs::path& p) { return os_error(code) + " at path " + quoted(p); }

// The magic is split into two literals because a hex escape keeps reading hex digits: in "\x7fELF"
// the escape would also take the 'E'.
bool is_elf(const std::string& bytes) { return bytes.size() >= 4 && bytes.compare(0, 4, "\x7f" "ELF") == 0; }

// Writes all bytes to an open descriptor and flushes them to disk.
bool write_all(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever; short writes
        // continue from off.
        if (w <= 0) return false;
        off += static_cast<size_t>(w);
    }
    // fsync puts the bytes on disk before the caller renames or runs the file.
    return ::fsync(fd) == 0;
}

// Creates `path` (which must not exist) with the bytes; the error text names the path.
Status write_new_file(const fs::path& path, const std::string& bytes, mode_t mode) {
    // O_EXCL makes an existing file an EEXIST error instead of overwriting it; O_CLOEXEC keeps the
    // descriptor out of the spawned program.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return err(at_path(errno, path));
    // fchmod sets the exact mode, which open's mode argument does not guarantee because the umask
    // is applied to it.
    bool ok = write_all(fd, bytes) && ::fchmod(fd, mode) == 0;
    // errno is saved before close can change it; it is only reported when ok is false.
    int code = errno;
    ::close(fd);
    if (!ok) return err(at_path(code, path));
    return kelvo::ok();
}

}  // namespace

Result<fs::path> running_program() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return err(os_error(ec.value()));
    return p;
}

std::vector<std::string> start_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // /proc/self/cmdline is NUL-separated. Example: "prog\0-a\0x\0" gives prog, -a, x, and the
    // trailing NUL adds no empty entry.
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    while (start < all.size()) {
        size_t nul = all.find('\0', start);
        if (nul == std::string::npos) nul = all.size();
        args.push_back(all.substr(start, nul - start));
        start = nul + 1;
    }
    // Drops the program name, so an unreadable file gives an empty list.
    if (!args.empty()) args.erase(args.begin());
    return args;
}

Status install_program_update(const std::string& bytes, const SelfUpdate& plan, const std::function<void()>& before_exit,
                              bool exit_after) {
    if (!is_elf(bytes)) return err("invalid updater binary format");

    // mkdtemp rewrites the six X's in place, so the template must be a writable string.
    std::string folder_template = (plan.temp_dir / (plan.product + "-" + plan.version + "-updater-XXXXXX")).string();
    if (!::mkdtemp(folder_template.data())) return err(at_path(errno, folder_template));
    fs::path installer = fs::path(folder_template) / (plan.product + "-" + plan.version + "-installer");
    if (auto w = write_new_file(installer, bytes, 0700); !w) return w;
    auto drop_installer = [&] {
        std::error_code ec;
        fs::remove(installer, ec);
    };

    // Staged beside the program, so the final rename stays on one file system and cannot fail
    // half-way; a folder we cannot write to fails here, before anything has been stopped.
    std::string stage_template = (plan.program.parent_path() / ("." + plan.program.filename().string() + ".update-XXXXXX")).string();
    // mkstemp creates the file with mode 0600, hence the fchmod to 0755 below.
    int fd = ::mkstemp(stage_template.data());
    if (fd < 0) {
        int code = errno;
        drop_installer();
        return err(at_path(code, stage_template));
    }
    bool staged = write_all(fd, bytes) && ::fchmod(fd, 0755) == 0;
    int code = errno;
    ::close(fd);
    if (!staged) {
        ::unlink(stage_template.c_str());
        drop_installer();
        return err(at_path(code, stage_template));
    }

    // The before-exit action runs only if staging succeeded. A rename failure below is still
    // reported after the action has run.
    if (before_exit) before_exit();

    if (::rename(stage_template.c_str(), plan.program.c_str()) != 0) {
        code = errno;
        ::unlink(stage_template.c_str());
        drop_installer();
        return err(os_error(code));
    }
    std::vector<std::string> argv_text{plan.program.string()};
    argv_text.insert(argv_text.end(), plan.args.begin(), plan.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    init_child_spawnattr(attr);
    pid_t pid = -1;
    // posix_spawn returns its error number instead of setting errno, so rc goes to os_error.
    int rc = ::posix_spawn(&pid, plan.program.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        drop_installer();
        return err(os_error(rc));
    }
    // _exit skips stdio flushing and exit handlers, so pending output is flushed by hand first.
    if (exit_after) {
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }
    return kelvo::ok();
}

}  // namespace kelvo::platform
