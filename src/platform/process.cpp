/*
 * Starts and supervises child processes with posix_spawn. spawn turns a ProcessSpec into pipes,
 * file actions and attributes, and returns a move-only Child that owns the pid and the parent's
 * pipe ends. run_capture drives one child to the end through a poll loop. A Child closes its
 * descriptors and reaps its process when destroyed, killing the process group first if the child
 * is still running.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "main/os_error.hpp"

extern char** environ;

namespace kelvo::platform {
namespace {

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Maps a waitpid status to one number: the exit code, or 128 + signal number, e.g. SIGKILL (9)
// gives 137; any other status gives -1.
int decode_status(int status, bool* signalled = nullptr) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        if (signalled) *signalled = true;
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

Child::Child(Child&& o) noexcept { *this = std::move(o); }

// Closes this object's own pipe ends before taking o's; o is left with no pid and marked waited,
// so its destructor neither closes nor reaps anything.
Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        close_stdin();
        close_stdout();
        close_stderr();
        pid_ = o.pid_;
        in_ = o.in_;
        out_ = o.out_;
        err_ = o.err_;
        waited_ = o.waited_;
        code_ = o.code_;
        o.pid_ = -1;
        o.in_ = o.out_ = o.err_ = -1;
        o.waited_ = true;
    }
    return *this;
}

Child::~Child() {
    close_stdin();
    close_stdout();
    close_stderr();
    // a child nobody waited for is reaped so it never stays a zombie
    if (pid_ > 0 && !waited_) {
        int code;
        if (!try_wait(code)) {
            kill_group();
            wait();
        }
    }
}

void Child::close_stdin() { close_fd(in_); }
void Child::close_stdout() { close_fd(out_); }
void Child::close_stderr() { close_fd(err_); }

int Child::wait() {
    if (waited_ || pid_ <= 0) return code_;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    waited_ = true;
    code_ = r < 0 ? -1 : decode_status(status);
    return code_;
}

bool Child::try_wait(int& code) {
    if (waited_ || pid_ <= 0) {
        code = code_;
        return true;
    }
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // Under WNOHANG, r == 0 means the child is still running; waited_ stays false so a later call
    // can reap it.
    if (r == 0) return false;
    waited_ = true;
    code_ = r < 0 ? -1 : decode_status(status);
    code = code_;
    return true;
}

// -pid_ reaches the process group the child leads because of POSIX_SPAWN_SETSID; the pid itself is
// signalled as well.
void Child::kill_group() {
    // Skipped once the child is reaped, because the pid may then name another process.
    if (pid_ <= 0 || waited_) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

void init_child_spawnattr(posix_spawnattr_t& attr) {
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

Result<Child> spawn(const ProcessSpec& spec, StdioSpec stdio) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, errp[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, errp}) {
            close_fd(p[0]);
            close_fd(p[1]);
        }
    };
    // The pipes are close-on-exec; the dup2 actions below give the child plain copies on 0, 1 and
    // 2, which lose that flag, so only those copies reach the program.
    if ((stdio.in == Stdio::Pipe && ::pipe2(in, O_CLOEXEC) != 0) ||
        (stdio.out == Stdio::Pipe && ::pipe2(out, O_CLOEXEC) != 0) ||
        (stdio.err == Stdio::Pipe && ::pipe2(errp, O_CLOEXEC) != 0)) {
        auto e = last_os_error();
        cleanup();
        return err(spec.program + ": " + e);
    }

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Pipe dups the child's end onto the target descriptor, Null opens /dev/null there, and
    // Inherit adds no action, so the child keeps this process's descriptor.
    auto wire = [&](Stdio mode, int pipe_end, int target, int flags) {
        if (mode == Stdio::Pipe) posix_spawn_file_actions_adddup2(&fa, pipe_end, target);
        else if (mode == Stdio::Null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
    };
    wire(stdio.in, in[0], 0, O_RDONLY);
    wire(stdio.out, out[1], 1, O_WRONLY);
    wire(stdio.err, errp[1], 2, O_WRONLY);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

    posix_spawnattr_t attr;
    init_child_spawnattr(attr);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    // A name containing '/' is used as given; otherwise the PATH entry of spec.env, not this
    // process's PATH, is searched, and a name found nowhere fails as ENOENT.
    if (spec.program.find('/') != std::string::npos) {
        rc = posix_spawn(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data());
    } else {
        std::string path_text;
        for (const auto& e : spec.env)
            if (e.rfind("PATH=", 0) == 0) path_text = e.substr(5);
        auto found = find_on_path(spec.program, path_text);
        rc = found ? posix_spawn(&pid, found->c_str(), &fa, &attr, argv.data(), envp.data()) : ENOENT;
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // The parent closes the child's ends right after the spawn, so it sees end-of-file on out and
    // err once the child and every process that inherited those ends have closed them.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(errp[1]);
    if (rc != 0) {
        cleanup();
        return err(spec.program + ": " + os_error(rc));
    }
    return Child(pid, in[1], out[0], errp[0]);
}

Result<Output> run_capture(const ProcessSpec& spec, const std::optional<std::string>& input) {
    auto started = spawn(spec, {input ? Stdio::Pipe : Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!started) return err(started.error());
    Child child = std::move(started.value());
    Output o;
    size_t written = 0;
    // Non-blocking stdin lets a large input be written in pieces between reads, so neither side
    // waits on a full pipe.
    if (child.stdin_fd() >= 0) ::fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);
    if (input && input->empty()) child.close_stdin();
    char buf[65536];
    while (child.stdout_fd() >= 0 || child.stderr_fd() >= 0) {
        pollfd fds[3];
        int n = 0;
        int io = -1, ie = -1, ii = -1;
        if (child.stdout_fd() >= 0) { io = n; fds[n++] = {child.stdout_fd(), POLLIN, 0}; }
        if (child.stderr_fd() >= 0) { ie = n; fds[n++] = {child.stderr_fd(), POLLIN, 0}; }
        if (child.stdin_fd() >= 0) { ii = n; fds[n++] = {child.stdin_fd(), POLLOUT, 0}; }
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        auto drain = [&](int idx, int fd, std::string& sink, bool is_out) {
            // POLLHUP and POLLERR also lead to a read, so end-of-file or an error closes the
            // stream and it drops out of the poll set.
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0) sink.append(buf, static_cast<size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN)) is_out ? child.close_stdout() : child.close_stderr();
        };
        drain(io, child.stdout_fd(), o.out, true);
        drain(ie, child.stderr_fd(), o.err, false);
        if (ii >= 0 && (fds[ii].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(child.stdin_fd(), input->data() + written, input->size() - written);
            if (w > 0) written += static_cast<size_t>(w);
            // Stdin is closed once every byte is written, or on a hard write error such as EPIPE
            // after the child stops reading; SIGPIPE has to be ignored for that error to come back
            // as a value.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= input->size()) child.close_stdin();
        }
    }
    child.close_stdin();
    int status = child.wait();
    o.code = status;
    o.signalled = status > 128;
    return o;
}

std::optional<std::string> find_on_path(const std::string& name, const std::string& path_text) {
    if (name.empty()) return std::nullopt;
    size_t start = 0;
    // The loop runs while start <= size, so a trailing ':' yields one final empty entry, which is
    // skipped; for example "/bin:" checks /bin and then stops.
    while (start <= path_text.size()) {
        size_t end = path_text.find(':', start);
        if (end == std::string::npos) end = path_text.size();
        std::string dir = path_text.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

void ignore_sigpipe() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace kelvo::platform
