// The downloaded update, if any, and whether a check is running.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo {

struct PendingUpdate {
    std::string version;
    std::string bytes;
};

struct Updates {
    std::mutex lock;
    std::optional<PendingUpdate> pending;
    std::atomic<bool> checking{false};
};

}  // namespace kelvo
