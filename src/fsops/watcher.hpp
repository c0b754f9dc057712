// The change watcher of the watched project root, on inotify: one watch per folder, added by
// its own walk (the root at once, the rest on the watcher's thread), new folders watched as
// they appear, and one thread that batches what it reads into fs:changed and git:changed.
#pragma once
#include <atomic>
#include <string>
#include <thread>

#include "fsops/watch_state.hpp"
#include "main/app.hpp"
#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

struct Watcher {
    Watcher() = default;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();
    // Ends the watch: wakes the thread and waits until it is gone. Pending changes are dropped.
    void stop();

    std::string root;
    int inotify = -1;
    int root_wd = -1;
    int wake = -1;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Watches `root` in place of any earlier watch; null, or the error text.
Result<Json> fs_watch(App& app, const std::string& root);

// Ends the current watch, if any (installed as the watch stopper).
void stop_current_watch(WatchState& state);

}  // namespace kelvo
