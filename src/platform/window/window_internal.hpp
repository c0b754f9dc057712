// The window layer's own state, shared by its parts (scheme, bridge, dialogs, test control).
#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "context/context.hpp"
#include "main/app.hpp"
#include "main/json.hpp"
#include "main/result.hpp"
#include "platform/window/window_layer.hpp"

namespace kelvo::window {

struct PressRecord {
    bool valid = false;
    guint button = 0;
    gint x_root = 0, y_root = 0;
    guint32 time = 0;
};

class WindowLayer {
public:
    Context context;
    App* app = nullptr;
    std::shared_ptr<WindowEventSink> events;
    std::function<void(App&)> setup;
    std::function<void(App&)> on_exit;

    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    WebKitUserContentManager* content = nullptr;
    const std::string label = "main";

    PressRecord last_press;
    bool drag_inside = false;
    bool drop_pending = false;
    std::atomic<uint32_t> next_listener{1};
    int exit_code = 0;
    bool exiting = false;

    // Asks the loop to end (the exit request); the exit event follows when it has.
    void request_exit(int code);
    // True when the view shows a page of the app's own origin.
    bool page_is_local() const;
};

// Where the page's calls arrive; replies go back through `answer` on the main thread.
using Answer = std::function<void(Result<Json>)>;
void handle_bridge_call(WindowLayer& layer, const std::string& name, Json args, Answer answer);

// The window framework's own commands ("plugin:..."), after the access check.
void run_framework_command(WindowLayer& layer, const std::string& name, const Json& args, Answer answer);

// Serves app-scheme requests from the asset table.
void register_app_scheme(WindowLayer& layer);

// Installs the page's bridge (user script and message handler).
void install_bridge(WindowLayer& layer);

// Starts the test control socket when the test environment asks for one.
void start_test_control(WindowLayer& layer);

// Non-blocking dialogs on the main thread; `done` runs on the main thread.
void show_folder_dialog(GtkWindow* parent, const std::string& title, GtkFileChooserAction action, bool multiple,
                        std::function<void(std::vector<std::string>)> done);
void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text, MessageKind kind,
                         const std::string& ok_label, const std::string& cancel_label,
                         std::function<void(bool)> done);

WindowLayer* current_layer();

}  // namespace kelvo::window
