#include "ai/run_cli.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "ai/ai_text.hpp"
#include "main/text.hpp"

namespace kelvo::ai {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPollMs = 100;
// After the time-limit kill, how long output still held open by an escaped child is read.
constexpr std::chrono::milliseconds kAfterKill{1000};
// After the tool has exited, how long output still held open by something it left running is
// read before the run answers with what came.
constexpr std::chrono::milliseconds kAfterExit{5000};

// spawn() reports "{program}: {system text}"; only the system text is wanted here.
std::string system_text(const std::string& program, const std::string& error) {
    auto prefix = program + ": ";
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

struct Streams {
    std::string out, err;
    size_t written = 0;
};

// One round: waits up to kPollMs for output or room on standard input and moves what it can.
void pump(platform::Child& child, const std::optional<std::string>& input, Streams& s) {
    pollfd fds[3];
    int n = 0, io = -1, ie = -1, ii = -1;
    if (child.stdout_fd() >= 0) io = n, fds[n++] = {child.stdout_fd(), POLLIN, 0};
    if (child.stderr_fd() >= 0) ie = n, fds[n++] = {child.stderr_fd(), POLLIN, 0};
    if (child.stdin_fd() >= 0) ii = n, fds[n++] = {child.stdin_fd(), POLLOUT, 0};
    if (::poll(fds, n, kPollMs) <= 0) return;
    char buf[65536];
    auto drain = [&](int idx, bool is_out) {
        if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
        ssize_t r = ::read(fds[idx].fd, buf, sizeof buf);
        if (r > 0) (is_out ? s.out : s.err).append(buf, static_cast<size_t>(r));
        // the end, or a read failure: what was read is kept
        else if (r == 0 || (errno != EINTR && errno != EAGAIN)) is_out ? child.close_stdout() : child.close_stderr();
    };
    drain(io, true);
    drain(ie, false);
    if (ii >= 0 && (fds[ii].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t w = ::write(child.stdin_fd(), input->data() + s.written, input->size() - s.written);
        if (w > 0) s.written += static_cast<size_t>(w);
        // a child that closed its input early just does not get the rest
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || s.written >= input->size()) child.close_stdin();
    }
}

bool outputs_open(const platform::Child& child) { return child.stdout_fd() >= 0 || child.stderr_fd() >= 0; }

}  // namespace

Result<std::string> run_cli(const platform::ProcessSpec& command, const std::optional<std::string>& input,
                            std::chrono::milliseconds limit) {
    using platform::Stdio;
    auto started = platform::spawn(command, {input ? Stdio::Pipe : Stdio::Null, Stdio::Pipe, Stdio::Pipe});
    if (!started) return err("cannot start " + quoted(command.program) + ": " + system_text(command.program, started.error()));
    platform::Child child = std::move(started.value());
    if (child.stdin_fd() >= 0) ::fcntl(child.stdin_fd(), F_SETFL, O_NONBLOCK);
    if (input && input->empty()) child.close_stdin();

    const auto start = Clock::now();
    Streams s;
    bool exited = false, timed_out = false;
    int code = 0;
    auto exit_time = start;
    for (;;) {
        if (!exited && child.try_wait(code)) {
            exited = true;
            exit_time = Clock::now();
            child.close_stdin();
        }
        if (exited && !outputs_open(child)) break;
        if (exited && (Clock::now() - exit_time > kAfterExit || Clock::now() - start > limit)) break;
        if (!exited && Clock::now() - start > limit) {
            timed_out = true;
            child.kill_group();
            child.wait();
            child.close_stdin();
            auto until = Clock::now() + kAfterKill;
            while (outputs_open(child) && Clock::now() < until) pump(child, input, s);
            break;
        }
        if (outputs_open(child) || child.stdin_fd() >= 0) pump(child, input, s);
        else ::usleep(kPollMs * 1000);
    }
    if (timed_out) return err(kTooLongText);
    if (code != 0) {
        auto text = trim_white_space(lossy_utf8(s.err));
        if (text.empty()) text = trim_white_space(lossy_utf8(s.out));
        return err(first_chars(text, 2000));
    }
    return lossy_utf8(s.out);
}

}  // namespace kelvo::ai
