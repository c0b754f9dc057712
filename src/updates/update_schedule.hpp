// The background schedule: a first check 30 seconds after start, then one 4 hours after each
// check has ended.
#pragma once
#include <chrono>
#include <functional>

#include "main/app.hpp"

namespace kelvo::updates {

inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{30};
inline constexpr std::chrono::seconds CHECK_INTERVAL{14400};

// Sleeps the given time; false stops the loop (only a test clock ever says so).
using Sleeper = std::function<bool(std::chrono::seconds)>;

// Stores the before-exit hook (once per process) and starts the detached update thread.
void start_updates(App& app);

// Never returns with the real sleeper.
void update_loop(App& app, const Sleeper& sleep, const std::function<void(App&)>& check);

}  // namespace kelvo::updates
