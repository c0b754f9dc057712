// An event sink for tests: keeps every event in order and lets a test wait for what it expects.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "main/app.hpp"

namespace kelvo::testing {

struct Event {
    std::string name;
    Json payload;
};

class EventLog : public EventSink {
public:
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back({event, payload});
        changed_.notify_all();
    }
    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    // Waits until `pred` holds for the events so far; false on timeout.
    template <class P>
    bool wait_for(P pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, timeout, [&] { return pred(events_); });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

}  // namespace kelvo::testing
