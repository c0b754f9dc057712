// The application handle: the five managed states and the ways out to the page (events, dialogs).
// Commands and back-end threads reach everything through it.
#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

// Each state is defined by its own subsystem; the core only owns one instance of each.
struct Updates;
struct PtyState;
struct WatchState;
struct LspState;
struct ChatState;

// Delivers back-end events to the page, in order, from any thread.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(const std::string& event, const Json& payload) = 0;
};

enum class MessageKind { Info, Warning, Error };

// Native dialogs. Calls block the calling worker until the user answers; the window layer runs
// them on its main thread. Never call these from the event-loop thread.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // The chosen folder, nothing when cancelled, or an error when no dialog can be shown.
    virtual Result<std::optional<std::string>> pick_folder() = 0;
    virtual void message(const std::string& title, const std::string& text, MessageKind kind) = 0;
    // A question with two buttons; true when the first (ok_label) was chosen.
    virtual bool ask(const std::string& title, const std::string& text, const std::string& ok_label,
                     const std::string& cancel_label) = 0;
    // The same without an owner window, so the main window stays usable while they are open
    // (update notices). Where there is no window, they are the forms above.
    virtual void message_unowned(const std::string& title, const std::string& text, MessageKind kind) {
        message(title, text, kind);
    }
    virtual bool ask_unowned(const std::string& title, const std::string& text, const std::string& ok_label,
                             const std::string& cancel_label) {
        return ask(title, text, ok_label, cancel_label);
    }
};

class App {
public:
    App(std::shared_ptr<EventSink> events, std::shared_ptr<Dialogs> dialogs);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Updates& updates() { return *updates_; }
    PtyState& pty() { return *pty_; }
    WatchState& watch() { return *watch_; }
    LspState& lsp() { return *lsp_; }
    ChatState& chat() { return *chat_; }

    void emit(const std::string& event, const Json& payload);
    Dialogs& dialogs() { return *dialogs_; }

    // Sessions that may still emit events (terminals, servers, watchers, chat streams). The
    // headless runner waits on this to know when no more events can come.
    std::atomic<int>& live_emitters() { return live_; }

private:
    std::shared_ptr<EventSink> events_;
    std::shared_ptr<Dialogs> dialogs_;
    std::atomic<int> live_{0};
    // Registered in this order: Updates, PtyState, WatchState, LspState, ChatState.
    std::unique_ptr<Updates> updates_;
    std::unique_ptr<PtyState> pty_;
    std::unique_ptr<WatchState> watch_;
    std::unique_ptr<LspState> lsp_;
    std::unique_ptr<ChatState> chat_;
};

// Holds one count in App::live_emitters() for as long as it lives.
class EmitterGuard {
public:
    explicit EmitterGuard(App& app) : app_(&app) { app_->live_emitters().fetch_add(1); }
    ~EmitterGuard() {
        if (app_) app_->live_emitters().fetch_sub(1);
    }
    EmitterGuard(EmitterGuard&& o) noexcept : app_(o.app_) { o.app_ = nullptr; }
    EmitterGuard(const EmitterGuard&) = delete;
    EmitterGuard& operator=(const EmitterGuard&) = delete;
    EmitterGuard& operator=(EmitterGuard&&) = delete;

private:
    App* app_;
};

// Kills every terminal, then stops every language server. Runs on the exit event and before
// an update installs.
void stop_child_processes(App& app);

}  // namespace kelvo
