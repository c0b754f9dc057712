// Terminal sessions, owned by the application for the whole run.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "main/shutdown_hooks.hpp"

namespace kelvo {

// One live terminal. The map and the terminal's own I/O thread share it; `io` guards the fields
// below it.
struct PtySession {
    int master = -1;  // controlling side, non-blocking; closed by the I/O thread when it ends
    int wake = -1;    // eventfd: tells the I/O thread there is input to write or it must stop
    pid_t pid = -1;

    std::mutex io;
    std::string pending;   // input the terminal has not taken yet, in order
    bool killed = false;   // pty_kill or kill_all_terminals ended it
    bool stopping = false; // the I/O thread ends without waiting for the output to end
    bool reaped = false;   // the child has been waited for: its pid may belong to someone else now
    bool closed = false;   // the output has ended: no more input or resizes
};

struct PtyState {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<PtySession>> sessions;
    std::atomic<uint32_t> next_id{0};

    // I/O threads still running: they hold this state and the application handle until they end.
    std::mutex threads_lock;
    std::condition_variable threads_done;
    int threads = 0;

    PtyState() = default;
    PtyState(const PtyState&) = delete;
    PtyState& operator=(const PtyState&) = delete;
    ~PtyState() {
        std::unique_lock<std::mutex> g(threads_lock);
        threads_done.wait(g, [this] { return threads == 0; });
    }
};

}  // namespace kelvo
