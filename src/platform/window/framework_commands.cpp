// The window framework's own commands the page may call (after the access check): event
// subscription, window moving and maximising, the title and the window's state, the app's
// identity and the dialog facility. A granted command this window does not provide answers so.
#include <map>

#include "main/args.hpp"
#include "platform/window/window_internal.hpp"

namespace kelvo::window {
namespace {

using Handler = std::function<void(WindowLayer&, const Json&, Answer&)>;

// Returns the string under `key`, or `fallback` when the key is missing or holds a non-string
// value such as a number.
std::string text_arg(const Json& args, const char* key, const std::string& fallback = "") {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// True only for a JSON `true`; a missing key, the string "true" or a number all give false.
bool bool_arg(const Json& args, const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
}

// the framework's option objects may sit under "options"
const Json& options_of(const Json& args) {
    // Prefers an "options" object, then the args themselves when they are an object, else a shared
    // empty object, so the result is always an object that outlives the call.
    static const Json empty = Json::object();
    auto it = args.find("options");
    return it != args.end() && it->is_object() ? *it : (args.is_object() ? args : empty);
}

// Before the widget is realised it has no GdkWindow, and every state flag then reads as unset.
GdkWindowState window_state(WindowLayer& l) {
    GdkWindow* w = gtk_widget_get_window(l.window);
    return w ? gdk_window_get_state(w) : GdkWindowState(0);
}

// Sizes are reported in device pixels: an 800 by 600 window at scale factor 2 answers width 1600,
// height 1200.
Json size_json(int w, int h, int scale) { return Json{{"width", w * scale}, {"height", h * scale}}; }

const std::map<std::string, Handler>& handlers() {
    // Built once, on first use; names must match the page's command names exactly, prefix
    // included.
    static const std::map<std::string, Handler> table = {
        {"plugin:event|listen",
         [](WindowLayer& l, const Json& a, Answer& done) {
             if (text_arg(a, "event").empty()) return done(err("invalid args `event` for command `listen`: missing event name"));
             // Each listen gets the counter's value from before its increment, so successive ids
             // differ; nothing is registered here, and unlisten only answers null.
             done(Json(l.next_listener.fetch_add(1)));
         }},
        {"plugin:event|unlisten", [](WindowLayer&, const Json&, Answer& done) { done(Json(nullptr)); }},
        {"plugin:event|emit",
         [](WindowLayer& l, const Json& a, Answer& done) {
             std::string event = text_arg(a, "event");
             if (event.empty()) return done(err("invalid args `event` for command `emit`: missing event name"));
             // A missing payload is sent as null; the event goes into this window's own event
             // sink, which delivers it to the page.
             l.events->emit(event, a.contains("payload") ? a["payload"] : Json(nullptr));
             done(Json(nullptr));
         }},
        {"plugin:event|emit_to",
         [](WindowLayer& l, const Json& a, Answer& done) {
             std::string event = text_arg(a, "event");
             if (event.empty()) return done(err("invalid args `event` for command `emit_to`: missing event name"));
             // Handled the same way as emit: only the event and payload are read, and the event
             // goes into this window's sink.
             l.events->emit(event, a.contains("payload") ? a["payload"] : Json(nullptr));
             done(Json(nullptr));
         }},
        {"plugin:window|start_dragging",
         [](WindowLayer& l, const Json&, Answer& done) {
             // Moving needs the button, root position and timestamp of a recorded mouse press;
             // without one, the command answers an error.
             if (!l.last_press.valid) return done(err("no mouse press to move the window from"));
             gtk_window_begin_move_drag(GTK_WINDOW(l.window), static_cast<gint>(l.last_press.button), l.last_press.x_root,
                                        l.last_press.y_root, l.last_press.time);
             done(Json(nullptr));
         }},
        {"plugin:window|internal_toggle_maximize",
         [](WindowLayer& l, const Json&, Answer& done) {
             // Toggles on the current state: a maximised window is restored, and any other is
             // maximised.
             if (window_state(l) & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(GTK_WINDOW(l.window));
             else gtk_window_maximize(GTK_WINDOW(l.window));
             done(Json(nullptr));
         }},
        {"plugin:window|set_title",
         [](WindowLayer& l, const Json& a, Answer& done) {
             // The new title is read from "value", then from "title"; with neither present, the
             // title becomes empty.
             gtk_window_set_title(GTK_WINDOW(l.window), text_arg(a, "value", text_arg(a, "title")).c_str());
             done(Json(nullptr));
         }},
        {"plugin:window|title",
         [](WindowLayer& l, const Json&, Answer& done) {
             const char* t = gtk_window_get_title(GTK_WINDOW(l.window));
             // A window with no title answers an empty string, not null.
             done(Json(t ? t : ""));
         }},
        {"plugin:window|is_maximized",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(window_state(l) & GDK_WINDOW_STATE_MAXIMIZED))); }},
        {"plugin:window|is_minimized",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(window_state(l) & GDK_WINDOW_STATE_ICONIFIED))); }},
        {"plugin:window|is_fullscreen",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(window_state(l) & GDK_WINDOW_STATE_FULLSCREEN))); }},
        {"plugin:window|is_focused",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(gtk_window_is_active(GTK_WINDOW(l.window))))); }},
        {"plugin:window|is_visible",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(gtk_widget_get_visible(l.window)))); }},
        {"plugin:window|is_decorated",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(gtk_window_get_decorated(GTK_WINDOW(l.window))))); }},
        {"plugin:window|is_resizable",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(bool(gtk_window_get_resizable(GTK_WINDOW(l.window))))); }},
        {"plugin:window|scale_factor",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(gtk_widget_get_scale_factor(l.window))); }},
        {"plugin:window|inner_size",
         [](WindowLayer& l, const Json&, Answer& done) {
             // The inner size is the web view's allocation and the outer size is the whole
             // window's; both are scaled to device pixels.
             done(size_json(gtk_widget_get_allocated_width(GTK_WIDGET(l.view)),
                            gtk_widget_get_allocated_height(GTK_WIDGET(l.view)), gtk_widget_get_scale_factor(l.window)));
         }},
        {"plugin:window|outer_size",
         [](WindowLayer& l, const Json&, Answer& done) {
             int w = 0, h = 0;
             gtk_window_get_size(GTK_WINDOW(l.window), &w, &h);
             done(size_json(w, h, gtk_widget_get_scale_factor(l.window)));
         }},
        {"plugin:window|outer_position",
         [](WindowLayer& l, const Json&, Answer& done) {
             int x = 0, y = 0;
             gtk_window_get_position(GTK_WINDOW(l.window), &x, &y);
             int s = gtk_widget_get_scale_factor(l.window);
             done(Json{{"x", x * s}, {"y", y * s}});
         }},
        {"plugin:app|name", [](WindowLayer& l, const Json&, Answer& done) { done(Json(l.context.package.name)); }},
        {"plugin:app|version",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(l.context.package.version.text())); }},
        {"plugin:app|identifier",
         [](WindowLayer& l, const Json&, Answer& done) { done(Json(l.context.config.identifier)); }},
        {"plugin:app|framework_version",
         [](WindowLayer&, const Json&, Answer& done) {
             // Reports the running WebKit library's version as major.minor.micro.
             done(Json(std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
                       std::to_string(webkit_get_micro_version())));
         }},
        {"plugin:app|supports_multiple_windows", [](WindowLayer&, const Json&, Answer& done) { done(Json(false)); }},
        {"plugin:dialog|message",
         [](WindowLayer& l, const Json& a, Answer& done) {
             const Json& o = options_of(a);
             std::string kind = text_arg(o, "kind", "info");
             MessageKind k = kind == "error" ? MessageKind::Error : kind == "warning" ? MessageKind::Warning : MessageKind::Info;
             // The title defaults to the package name, and the text is taken first from a
             // top-level "message", then from the options.
             std::string title = text_arg(o, "title", l.context.package.name);
             // The ok label falls back from "okLabel" to a string "buttons" and then to "OK".
             // There is no cancel button, and the answer is null once the user dismisses the
             // dialog in any way.
             show_message_dialog(GTK_WINDOW(l.window), title, text_arg(a, "message", text_arg(o, "message")), k,
                                 text_arg(o, "okLabel", text_arg(o, "buttons", "OK")), "",
                                 [done = std::move(done)](bool) { done(Json(nullptr)); });
         }},
        {"plugin:dialog|open",
         [](WindowLayer& l, const Json& a, Answer& done) {
             const Json& o = options_of(a);
             bool dir = bool_arg(o, "directory"), multiple = bool_arg(o, "multiple");
             show_folder_dialog(GTK_WINDOW(l.window), text_arg(o, "title", dir ? "Open Folder" : "Open File"),
                                dir ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, multiple,
                                [done = std::move(done), multiple](std::vector<std::string> paths) {
                                    // Cancel answers null; with `multiple` the answer is an array
                                    // of paths, otherwise the first path alone.
                                    if (paths.empty()) return done(Json(nullptr));
                                    done(multiple ? Json(paths) : Json(paths.front()));
                                });
         }},
        {"plugin:dialog|save",
         [](WindowLayer& l, const Json& a, Answer& done) {
             const Json& o = options_of(a);
             show_folder_dialog(GTK_WINDOW(l.window), text_arg(o, "title", "Save"), GTK_FILE_CHOOSER_ACTION_SAVE, false,
                                [done = std::move(done)](std::vector<std::string> paths) {
                                    // Answers the chosen path or null; the chooser asks before an
                                    // existing file is overwritten.
                                    done(paths.empty() ? Json(nullptr) : Json(paths.front()));
                                });
         }},
    };
    return table;
}

}  // namespace

void run_framework_command(WindowLayer& layer, const std::string& name, const Json& args, Answer answer) {
    // Names reach this point only after the access check has granted them, hence the "granted but
    // not provided" answer.
    auto it = handlers().find(name);
    if (it == handlers().end()) {
        answer(err("Command " + name + " is granted but this window does not provide it"));
        return;
    }
    try {
        // Non-object args are replaced by an empty object, so handlers always see an object.
        // Handlers take the answer by reference: most answer before returning, while the dialog
        // handlers move it into their callback and answer once the user responds.
        it->second(layer, args.is_object() ? args : Json::object(), answer);
    } catch (const std::exception& e) {
        // a fault in one command must not take the event loop down
        answer(err(name + " failed: " + e.what()));
    }
}

}  // namespace kelvo::window
