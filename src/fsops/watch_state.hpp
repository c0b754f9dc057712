// The change watcher of the watched project root.
#pragma once
#include <memory>
#include <mutex>

#include "main/shutdown_hooks.hpp"

namespace kelvo {

struct Watcher;

struct WatchState {
    std::mutex lock;
    std::shared_ptr<Watcher> current;
};


}  // namespace kelvo
