#include "pty/pty_session.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "main/os_error.hpp"
#include "main/panic.hpp"
#include "pty/pty_base64.hpp"

namespace kelvo::pty {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Once the child has gone, output still on its way is read until the terminal is quiet this
// long (or the output ends); a process outside the child's group that keeps the terminal open
// (a background job, a daemon) keeps it no longer than the cap.
constexpr int kQuietMs = 50;
constexpr auto kDrainCap = milliseconds(500);
// How often the child and its group are looked at when the system gives no process handle.
constexpr int kPollMs = 100;
// A child that was sent SIGKILL and still does not end (stuck in the kernel) is left after this.
constexpr int kReapAfterKillMs = 2000;

void wake(PtySession& s) {
    uint64_t one = 1;
    if (s.wake >= 0) (void)!::write(s.wake, &one, sizeof one);
}

// Writes what the terminal takes now; the caller holds s.io.
Status flush_pending(PtySession& s) {
    while (!s.pending.empty()) {
        ssize_t w = ::write(s.master, s.pending.data(), s.pending.size());
        if (w > 0) {
            s.pending.erase(0, static_cast<size_t>(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) return ok();
        auto e = w < 0 ? last_os_error() : std::string("the terminal took no input");
        s.pending.clear();
        return err(e);
    }
    return ok();
}

// Reaps the child without waiting; the caller holds s.io. True once it has been reaped.
bool try_reap(PtySession& s, std::optional<uint32_t>& code) {
    if (s.reaped) return true;
    int status = 0;
    pid_t r = ::waitpid(s.pid, &status, WNOHANG);
    if (r == 0) return false;
    if (r < 0 && errno == EINTR) return false;
    s.reaped = true;
    if (r > 0) code = exit_code_of(status, s.killed);
    return true;
}

class IoLoop {
public:
    IoLoop(App& app, uint32_t id, std::shared_ptr<PtySession> s) : app_(app), id_(id), s_(std::move(s)) {
        pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, s_->pid, 0));  // readable once the child ends
    }
    ~IoLoop() {
        if (pidfd_ >= 0) ::close(pidfd_);
    }

    void run() {
        stream();
        {
            std::lock_guard<std::mutex> g(s_->io);
            s_->closed = true;
            s_->pending.clear();
        }
        wait_child();
        bool found = false;
        {
            std::lock_guard<std::mutex> g(app_.pty().lock);
            auto it = app_.pty().sessions.find(id_);
            if (it != app_.pty().sessions.end() && it->second == s_) {
                app_.pty().sessions.erase(it);
                found = true;
            }
        }
        {
            std::lock_guard<std::mutex> g(s_->io);
            ::close(s_->master);
            s_->master = -1;
            ::close(s_->wake);
            s_->wake = -1;
        }
        Json exit = {{"id", id_}, {"code", nullptr}};
        if (found && code_) exit["code"] = *code_;
        app_.emit("pty:exit", exit);
    }

private:
    // Reads and writes until the output ends, the child and its group are gone and the terminal
    // is quiet, or the session is stopped.
    void stream() {
        char buf[kReadChunk];
        bool child_gone = false;
        std::optional<Clock::time_point> drain_since;
        for (;;) {
            bool want_out;
            {
                std::lock_guard<std::mutex> g(s_->io);
                if (s_->stopping) return;
                want_out = !s_->pending.empty();
                if (!child_gone && (pidfd_ < 0 || s_->reaped)) child_gone = try_reap(*s_, code_);
            }
            if (child_gone && !drain_since && !group_alive(s_->pid)) drain_since = Clock::now();
            if (drain_since && Clock::now() - *drain_since > kDrainCap) return;

            pollfd fds[3] = {{s_->master, static_cast<short>(POLLIN | (want_out ? POLLOUT : 0)), 0},
                             {s_->wake, POLLIN, 0},
                             {child_gone ? -1 : pidfd_, POLLIN, 0}};
            int timeout = drain_since ? kQuietMs : (child_gone || pidfd_ < 0) ? kPollMs : -1;
            int r = ::poll(fds, 3, timeout);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (r == 0 && drain_since) return;  // quiet after the child's group has gone
            if (fds[1].revents & POLLIN) {
                uint64_t n;
                (void)!::read(s_->wake, &n, sizeof n);
            }
            if (fds[2].revents & POLLIN) {
                std::lock_guard<std::mutex> g(s_->io);
                child_gone = try_reap(*s_, code_);
            }
            if (fds[0].revents & POLLOUT) {
                std::lock_guard<std::mutex> g(s_->io);
                (void)flush_pending(*s_);  // a failed write shows as the end of the output
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                ssize_t n = ::read(s_->master, buf, sizeof buf);
                if (n > 0) {
                    app_.emit("pty:data", Json{{"id", id_}, {"data", base64_encode(buf, static_cast<size_t>(n))}});
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    return;  // EIO: nothing holds the terminal's other side any more
                }
            }
        }
    }

    // Waits for the child, unless it was reaped already; a stopped session waits only so long.
    void wait_child() {
        auto start = Clock::now();
        for (;;) {
            bool stopping;
            {
                std::lock_guard<std::mutex> g(s_->io);
                if (try_reap(*s_, code_)) return;
                stopping = s_->stopping;
            }
            if (stopping && Clock::now() - start > milliseconds(kReapAfterKillMs)) return;
            pollfd fds[2] = {{pidfd_, POLLIN, 0}, {s_->wake, POLLIN, 0}};
            int r = ::poll(fds, 2, pidfd_ < 0 || stopping ? kPollMs : -1);
            if (r > 0 && (fds[1].revents & POLLIN)) {
                uint64_t n;
                (void)!::read(s_->wake, &n, sizeof n);
            }
        }
    }

    App& app_;
    uint32_t id_;
    std::shared_ptr<PtySession> s_;
    int pidfd_ = -1;
    std::optional<uint32_t> code_;
};

void thread_ended(PtyState& st) {
    std::lock_guard<std::mutex> g(st.threads_lock);
    --st.threads;
    st.threads_done.notify_all();
}

}  // namespace

uint32_t exit_code_of(int status, bool killed) {
    if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return killed ? 1u : 128u + static_cast<uint32_t>(WTERMSIG(status));
    return 1;
}

Result<std::shared_ptr<PtySession>> make_session(int master, pid_t pid) {
    auto s = std::make_shared<PtySession>();
    s->master = master;
    s->pid = pid;
    s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->wake < 0) {
        auto e = last_os_error();
        s->master = -1;
        return err(e);
    }
    return s;
}

Status start_io_thread(App& app, uint32_t id, std::shared_ptr<PtySession> s) {
    PtyState& st = app.pty();
    {
        std::lock_guard<std::mutex> g(st.threads_lock);
        ++st.threads;
    }
    try {
        std::thread([&app, &st, id, s, guard = EmitterGuard(app)]() mutable {
            guarded([&] { IoLoop(app, id, s).run(); });
            { EmitterGuard gone = std::move(guard); }
            s.reset();
            thread_ended(st);
        }).detach();
    } catch (const std::exception& e) {
        thread_ended(st);
        return err(e.what());
    }
    return ok();
}

Status write_input(PtySession& s, const std::string& data) {
    std::lock_guard<std::mutex> g(s.io);
    if (s.closed) return err("terminal is closed");
    if (data.empty()) return ok();
    if (s.pending.size() + data.size() > kMaxPendingInput) return err("the terminal is not reading its input");
    bool was_empty = s.pending.empty();
    s.pending += data;
    if (!was_empty) return ok();  // the I/O thread is already waiting to write the queue
    auto r = flush_pending(s);
    if (!s.pending.empty()) wake(s);
    return r;
}

Status resize_session(PtySession& s, TermSize size) {
    std::lock_guard<std::mutex> g(s.io);
    if (s.closed) return err("terminal is closed");
    return resize(s.master, size);
}

void kill_child(PtySession& s) {
    std::lock_guard<std::mutex> g(s.io);
    if (s.reaped) return;  // its pid may name another process by now
    s.killed = true;
    kill_session(s.pid);
}

void stop_session(PtySession& s) {
    std::lock_guard<std::mutex> g(s.io);
    s.stopping = true;
    if (!s.reaped) {
        s.killed = true;
        kill_session(s.pid);
    }
    wake(s);
}

}  // namespace kelvo::pty
