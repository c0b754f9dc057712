// Terminal sessions, owned by the application for the whole run.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "main/shutdown_hooks.hpp"

namespace kelvo {

struct PtySession;

struct PtyState {
    std::mutex lock;
    std::map<uint32_t, std::shared_ptr<PtySession>> sessions;
    std::atomic<uint32_t> next_id{0};
};


}  // namespace kelvo
