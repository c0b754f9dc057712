// The downloaded update, if any, and whether a check is running.
#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kelvo {

// A release the endpoint offered: its version text (without leading "v"), the chosen platform
// entry, and the action that runs before its installer starts.
struct Release {
    std::string version;
    std::string url;
    std::string signature;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Stops terminals and language servers; owns what it needs to reach them.
    std::function<void()> run_before_exit_hook;
};

// A verified update waiting to be installed: the release and its installer bytes.
struct PendingUpdate {
    Release release;
    std::string bytes;
};

struct Updates {
    std::mutex lock;  // guards pending; held for one look, store or take only
    std::optional<PendingUpdate> pending;
    std::atomic<bool> checking{false};
};

}  // namespace kelvo
