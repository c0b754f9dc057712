// One ordered queue of events from any thread to the page. Pushing never touches GTK: the first
// push into an empty queue calls `wake` (which schedules one drain on the main loop); the drain
// takes batches in push order.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::window {

struct QueuedEvent {
    std::string event;
    std::string payload;  // JSON text
};

class EventQueue {
public:
    explicit EventQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

    void push(std::string event, std::string payload);

    // Takes events in order until about `max_bytes` of payload are taken (at least one). `more`
    // tells whether events are left; when it is false the next push wakes again.
    std::vector<QueuedEvent> take(size_t max_bytes, bool& more);

private:
    std::function<void()> wake_;
    std::mutex lock_;
    std::deque<QueuedEvent> queue_;
    bool scheduled_ = false;
};

}  // namespace kelvo::window
