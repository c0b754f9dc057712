// What the update flow tests share: dialogs that record instead of drawing, and waiting for them.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main/app.hpp"

namespace kelvo::updates::test {

struct Shown {
    std::string title;
    std::string text;
    MessageKind kind = MessageKind::Info;
    std::vector<std::string> buttons;
};

class RecordingDialogs : public Dialogs {
public:
    bool answer_restart = false;

    Result<std::optional<std::string>> pick_folder() override { return std::optional<std::string>(); }
    void message(const std::string& title, const std::string& text, MessageKind kind) override {
        add({title, text, kind, {"OK"}});
    }
    bool ask(const std::string& title, const std::string& text, const std::string& ok, const std::string& cancel) override {
        add({title, text, MessageKind::Info, {ok, cancel}});
        return answer_restart;
    }
    // Waits until at least n dialogs were shown; gives what was shown.
    std::vector<Shown> wait_for(size_t n, int ms = 5000) {
        std::unique_lock<std::mutex> g(lock_);
        cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return shown_.size() >= n; });
        return shown_;
    }
    std::vector<Shown> shown() {
        std::lock_guard<std::mutex> g(lock_);
        return shown_;
    }

private:
    void add(Shown s) {
        {
            std::lock_guard<std::mutex> g(lock_);
            shown_.push_back(std::move(s));
        }
        cv_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<Shown> shown_;
};

// Waits until every dialog thread of the app has finished.
inline void settle(App& app) {
    for (int i = 0; i < 500 && app.live_emitters().load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace kelvo::updates::test
