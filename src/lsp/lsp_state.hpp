// Language-server processes, owned by the application for the whole run.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "main/shutdown_hooks.hpp"

namespace kelvo {

struct LspProcess;

struct LspState {
    std::mutex lock;
    std::atomic<uint64_t> next_id{0};
    std::map<uint64_t, std::shared_ptr<LspProcess>> servers;

    // Reader threads still running: they hold this state and the application handle until they
    // end, which they do once their server is stopped.
    std::mutex threads_lock;
    std::condition_variable threads_done;
    int threads = 0;

    LspState() = default;
    LspState(const LspState&) = delete;
    LspState& operator=(const LspState&) = delete;
    ~LspState() {
        std::unique_lock<std::mutex> g(threads_lock);
        threads_done.wait(g, [this] { return threads == 0; });
    }
};

}  // namespace kelvo
