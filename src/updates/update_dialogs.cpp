/*
 * Shows update dialogs without blocking the caller: on_own_thread runs each dialog body on a
 * detached thread wrapped in guarded, with an EmitterGuard kept alive for that thread's life. If
 * the thread can't be created, it runs a fallback instead. post_question turns both an exception
 * from the dialog and a failed thread start into a false answer, so `answer` is called whichever
 * way it ends.
 */
#include "updates/update_dialogs.hpp"

#include <system_error>
#include <thread>

#include "main/panic.hpp"

namespace kelvo::updates {
namespace {

// The guard keeps a headless run alive until the dialog has been answered.
void on_own_thread(App& app, std::function<void()> body, const std::function<void()>& cannot_start) {
    try {
        // The guard is captured by value, so it lives exactly as long as the thread's lambda.
        std::thread([guard = EmitterGuard(app), body = std::move(body)] { guarded(body); }).detach();
    } catch (const std::system_error&) {
        if (cannot_start) cannot_start();
    }
}

}  // namespace

void post_message(App& app, const std::string& title, const std::string& text, MessageKind kind) {
    // No fallback: if the thread can't start, the message is simply not shown.
    on_own_thread(app, [&app, title, text, kind] { app.dialogs().message_unowned(title, text, kind); }, nullptr);
}

void post_question(App& app, const std::string& title, const std::string& text, const std::string& accept,
                   const std::string& cancel, std::function<void(bool)> answer) {
    on_own_thread(
        app,
        [&app, title, text, accept, cancel, answer] {
            bool yes = false;
            try {
                yes = app.dialogs().ask_unowned(title, text, accept, cancel);
            } catch (...) {
                yes = false;
            }
            answer(yes);
        },
        [answer] { answer(false); });
}

}  // namespace kelvo::updates
