/*
 * Keeps events pushed from any thread under one mutex and calls the wake callback outside the
 * lock, only when no drain is scheduled; `take` clears that mark once it empties the queue.
 */
#include "platform/window/event_queue.hpp"

namespace kelvo::window {

void EventQueue::push(std::string event, std::string payload) {
    bool wake = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        queue_.push_back({std::move(event), std::move(payload)});
        if (!scheduled_) scheduled_ = wake = true;
    }
    if (wake) wake_();
}

std::vector<QueuedEvent> EventQueue::take(size_t max_bytes, bool& more) {
    std::vector<QueuedEvent> out;
    std::lock_guard<std::mutex> g(lock_);
    size_t bytes = 0;
    // The first event is always taken, even when its payload alone exceeds `max_bytes`.
    while (!queue_.empty() && (out.empty() || bytes + queue_.front().payload.size() <= max_bytes)) {
        bytes += queue_.front().payload.size() + queue_.front().event.size();
        out.push_back(std::move(queue_.front()));
        queue_.pop_front();
    }
    more = !queue_.empty();
    if (!more) scheduled_ = false;
    return out;
}

}  // namespace kelvo::window
