// The window: one GTK window labelled "main" holding one WebKitGTK web view that shows the page
// from the embedded asset table, the bridge between the page and the dispatcher, the event queue
// to the page, native dialogs, and the way out (closing, SIGINT and SIGTERM all end through the
// exit event).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "context/context.hpp"
#include "main/app.hpp"

namespace kelvo::window {

class EventQueue;

// Events from any thread to the page, in order. Usable before the window exists: what is
// emitted before the page listens is dropped, as on any page that has not subscribed yet.
class WindowEventSink : public EventSink {
public:
    WindowEventSink();
    ~WindowEventSink() override;
    void emit(const std::string& event, const Json& payload) override;
    void emit_text(const std::string& event, std::string payload_json);
    // Sets where batches go (a JavaScript text per batch), on the main thread.
    void attach(std::function<void(const std::string& script)> deliver);

private:
    void drain();
    std::unique_ptr<EventQueue> queue_;
    std::function<void(const std::string&)> deliver_;
};

// Folder picker and message dialogs on the main thread; the calling worker waits for the answer.
class WindowDialogs : public Dialogs {
public:
    Result<std::optional<std::string>> pick_folder() override;
    void message(const std::string& title, const std::string& text, MessageKind kind) override;
    bool ask(const std::string& title, const std::string& text, const std::string& ok_label,
             const std::string& cancel_label) override;
    void message_unowned(const std::string& title, const std::string& text, MessageKind kind) override;
    bool ask_unowned(const std::string& title, const std::string& text, const std::string& ok_label,
                     const std::string& cancel_label) override;
};

class WindowLayer;

// Builds the window from the context (GTK must be initialised). Panics with
// "error while building Kelvo IDE: ..." when the window cannot be built.
std::shared_ptr<WindowLayer> build_window(Context context, App& app, std::shared_ptr<WindowEventSink> events,
                                          std::function<void(App&)> setup, std::function<void(App&)> on_exit);

// Runs the GTK main loop until the window is closed or the process is asked to stop; then runs
// the exit event and gives the loop's exit code.
int run_window(WindowLayer& layer);

// Initialises GTK on the calling (main) thread; false when there is no display.
bool init_gtk();

}  // namespace kelvo::window
