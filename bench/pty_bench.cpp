// Terminal figures: the same output flood read raw from a pseudo-terminal and through the
// terminal commands and their events, and the time from a keystroke to its echo.
//   pty_bench raw BYTES       seconds to read BYTES of flood straight from a pseudo-terminal
//   pty_bench events BYTES    seconds for the same flood through pty_spawn and pty:data events
//   pty_bench echo COUNT      keystroke-to-echo latencies through pty_write and pty:data
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "pty/pty_commands.hpp"
#include "pty/pty_device.hpp"
#include "pty/pty_launch.hpp"

using namespace kelvo;
using Clock = std::chrono::steady_clock;

namespace {

// Shell command whose output is exactly `bytes` bytes: yes repeats the line forever and head -c
// cuts the stream at the requested count, whatever the line length.
std::string flood_script(unsigned long long bytes) {
    return "yes 'the quick brown fox jumps over the lazy dog 0123456789' | head -c " + std::to_string(bytes);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Times the flood with no event layer. The clock starts before the child is started, so spawning
// counts, and stops once the master read reports an end or an error other than EAGAIN. Prints the
// seconds and the bytes read.
int raw(unsigned long long bytes) {
    auto pair = pty::open_pair({24, 80});
    if (!pair) return std::fprintf(stderr, "%s\n", pair.error().c_str()), 1;
    pty::LaunchSpec spec{"/bin/sh", {"/bin/sh", "-c", flood_script(bytes)}, pty::terminal_environment(), std::nullopt};
    auto start = Clock::now();
    // The parent's copy of the slave is closed right after the start: while it stays open the
    // master never reports an end, and the loop would block in poll after the child exits.
    auto pid = pty::start_on(*pair, spec);
    if (!pid) return std::fprintf(stderr, "%s\n", pid.error().c_str()), 1;
    ::close(pair->slave);
    std::vector<char> buf(16384);
    unsigned long long total = 0;
    for (;;) {
        pollfd p{pair->master, POLLIN, 0};
        ::poll(&p, 1, -1);
        // A read of 0 ends the loop, and so does any failure other than EAGAIN, which is how a
        // master usually reports that every slave is closed.
        ssize_t n = ::read(pair->master, buf.data(), buf.size());
        if (n > 0) total += static_cast<unsigned long long>(n);
        else if (n == 0 || errno != EAGAIN) break;
    }
    double s = seconds_since(start);
    ::waitpid(*pid, nullptr, 0);
    std::printf("%.6f %llu\n", s, total);
    return 0;
}

// Counts decoded output bytes and notes when each event came, without printing anything.
class Meter : public EventSink {
public:
    // The pty:data payload is base64 text, so the decoded size comes from its length. For example,
    // "aGk=" has 4 characters, 4/4*3 = 3, minus one '=' gives 2 bytes. Every event wakes the
    // waiters, whatever its name.
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard<std::mutex> g(lock);
        if (event == "pty:data") {
            const auto& d = payload["data"].get_ref<const std::string&>();
            size_t pad = d.size() >= 2 ? (d[d.size() - 1] == '=') + (d[d.size() - 2] == '=') : 0;
            bytes += d.size() / 4 * 3 - pad;
            ++events;
        } else if (event == "pty:exit") {
            exited = true;
        }
        changed.notify_all();
    }
    // Guards the three counters. Waiters on `changed` recheck them under this lock.
    std::mutex lock;
    std::condition_variable changed;
    unsigned long long bytes = 0, events = 0;
    bool exited = false;
};

// Takes the answer only if the callback ran before dispatch_command returned. An answer given
// later is not seen, and the result is the error "no answer".
Result<Json> call(App& app, const std::string& name, Json args) {
    std::optional<Result<Json>> answer;
    dispatch_command(app, name, std::move(args), [&](Result<Json> r) { answer.emplace(std::move(r)); });
    return answer ? std::move(*answer) : Result<Json>(err("no answer"));
}

// Runs the same flood as raw, but started through pty_spawn and counted from pty:data events until
// pty:exit. The lock is still held when printing, so the seconds, decoded bytes and event count
// are read together.
int events(unsigned long long bytes) {
    install_pty_commands();
    ::setenv("SHELL", "/bin/true", 1);
    auto meter = std::make_shared<Meter>();
    App app(meter, std::make_shared<HeadlessDialogs>());
    auto start = Clock::now();
    auto id = call(app, "pty_spawn",
                   {{"cwd", "/tmp"}, {"program", "sh"}, {"args", {"-c", flood_script(bytes)}}, {"cols", 80u}, {"rows", 24u}});
    if (!id) return std::fprintf(stderr, "%s\n", id.error().c_str()), 1;
    std::unique_lock<std::mutex> g(meter->lock);
    meter->changed.wait(g, [&] { return meter->exited; });
    std::printf("%.6f %llu %llu\n", seconds_since(start), meter->bytes, meter->events);
    return 0;
}

// Measures one keystroke at a time. Each write of "k" is timed until the decoded byte count grows
// past its value from before the write, and each latency is kept in microseconds.
int echo(int count) {
    install_pty_commands();
    ::setenv("SHELL", "/bin/true", 1);
    auto meter = std::make_shared<Meter>();
    App app(meter, std::make_shared<HeadlessDialogs>());
    // cat in a raw terminal: every byte typed comes straight back, as a shell's line editor does
    auto id = call(app, "pty_spawn",
                   {{"cwd", "/tmp"}, {"program", "sh"}, {"args", {"-c", "stty raw -echo; printf R; exec cat"}}, {"cols", 80u}, {"rows", 24u}});
    if (!id) return std::fprintf(stderr, "%s\n", id.error().c_str()), 1;
    {
        std::unique_lock<std::mutex> g(meter->lock);
        // The R printed after stty runs is the first event. Waiting for it keeps the terminal
        // setup out of the first measurement.
        meter->changed.wait(g, [&] { return meter->events > 0; });
    }
    std::vector<double> us;
    for (int i = 0; i < count; ++i) {
        unsigned long long before;
        {
            std::lock_guard<std::mutex> g(meter->lock);
            before = meter->bytes;
        }
        auto t = Clock::now();
        if (auto w = call(app, "pty_write", {{"id", *id}, {"data", "k"}}); !w) return std::fprintf(stderr, "%s\n", w.error().c_str()), 1;
        std::unique_lock<std::mutex> g(meter->lock);
        meter->changed.wait(g, [&] { return meter->bytes > before; });
        us.push_back(seconds_since(t) * 1e6);
    }
    std::sort(us.begin(), us.end());
    // Picks by nearest rank on the sorted list, clamped to the last entry: with 100 samples, 0.5
    // gives us[50] and 0.99 gives us[99].
    auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))]; };
    // Prints the count, then the median, the 90th and 99th percentiles and the maximum, all in
    // microseconds.
    std::printf("%d %.1f %.1f %.1f %.1f\n", count, at(0.5), at(0.9), at(0.99), us.back());
    (void)call(app, "pty_kill", {{"id", *id}});
    return 0;
}

}  // namespace

// Exits with 2 on wrong usage or an unknown mode. For echo the parsed count is narrowed to int.
int main(int argc, char** argv) {
    if (argc != 3) return std::fprintf(stderr, "usage: pty_bench raw|events BYTES | echo COUNT\n"), 2;
    std::string mode = argv[1];
    unsigned long long n = std::strtoull(argv[2], nullptr, 10);
    if (mode == "raw") return raw(n);
    if (mode == "events") return events(n);
    if (mode == "echo") return echo(static_cast<int>(n));
    return 2;
}
