// Hops onto the GTK main thread. Threads other than the main one never touch GTK or WebKit.
#pragma once
#include <functional>

namespace kelvo::window {

// Call once from the thread that runs the GTK main loop.
void mark_main_thread();
bool on_main_thread();
// Queues `fn` to run on the main loop (also when called from the main thread).
void post_to_main(std::function<void()> fn);

}  // namespace kelvo::window
