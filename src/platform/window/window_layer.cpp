/*
 * Builds and runs the app's single GTK window around a WebKitGTK view, and limits what that view
 * may do. build_window fills a WindowLayer and creates the web context (with the app scheme) and
 * the content manager (with the bridge) before the view that takes both. It then hooks the policy,
 * menu, crash, press and optional drag handlers, and loads the start page. run_window queues the
 * setup step, runs gtk_main, and after the loop quits runs on_exit, detaches event delivery and
 * destroys the window. Closing, SIGINT and SIGTERM all go through request_exit, whose exiting flag
 * turns later calls into no-ops and stops crash reloads.
 */
#include "platform/window/window_layer.hpp"

#include <glib-unix.h>

#include <cstdio>
#include <cstring>

#include "context/config.hpp"
#include "main/panic.hpp"
#include "platform/window/main_thread.hpp"
#include "platform/window/window_internal.hpp"

namespace kelvo::window {
namespace {

// Set by build_window to the layer it makes; current_layer returns it without owning it.
WindowLayer* g_layer = nullptr;

// For a page "index.html" this gives the configured scheme, "://", the host, then "/index.html".
std::string app_uri(const std::string& page) {
    return std::string(config::kAppScheme) + "://" + config::kAppHost + "/" + page;
}

// Only the app's own scheme (and the empty documents that inherit its origin) may load.
bool allowed_uri(const char* uri) {
    if (!uri) return false;
    std::string u = uri;
    std::string own = std::string(config::kAppScheme) + "://" + config::kAppHost + "/";
    return u.rfind(own, 0) == 0 || u == "about:blank" || u == "about:srcdoc";
}

// Returning TRUE means the decision was made here; FALSE leaves WebKit's default handling, which
// applies to displayable responses and to every other decision type.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (allowed_uri(uri)) webkit_policy_decision_use(decision);
            else webkit_policy_decision_ignore(decision);  // outside links go through open_external
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // nothing is downloaded into the app
            if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// Returning no widget tells WebKit that no new view was made, so window.open and similar requests
// open nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The page keeps its own menus; the view's menu keeps editing and copying but loses what would
// navigate, open windows or download.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    static const WebKitContextMenuAction kDropped[] = {
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,          WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,            WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,               WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    };
    // The loop walks a copy of the list, so removing items from the menu does not disturb the list
    // being walked.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* i = items; i; i = i->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
        WebKitContextMenuAction a = webkit_context_menu_item_get_stock_action(item);
        for (auto d : kDropped)
            if (a == d) webkit_context_menu_remove(menu, item);
    }
    g_list_free(items);
    // nothing left but separators: no menu
    bool any = false;
    for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next)
        if (!webkit_context_menu_item_is_separator(WEBKIT_CONTEXT_MENU_ITEM(i->data))) any = true;
    // Returning TRUE from context-menu tells WebKit the menu was handled, so nothing is shown;
    // FALSE shows the trimmed menu.
    return any ? FALSE : TRUE;
}

// A crashed page process leaves a blank window; the page is loaded again (the back end and its
// sessions go on).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* layer = static_cast<WindowLayer*>(data);
    // Endings requested through the API, and any ending during shutdown, are expected, so they do
    // not start a reload that would run against the exit.
    if (layer->exiting || reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    std::fputs("[kelvo] the page's process ended; loading the page again\n", stderr);
    webkit_web_view_reload(view);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* layer = static_cast<WindowLayer*>(data);
    // Only single and double presses overwrite last_press; releases and triple presses leave the
    // earlier record in place.
    if (e->type == GDK_BUTTON_PRESS || e->type == GDK_2BUTTON_PRESS)
        layer->last_press = {true, e->button, static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time};
    return FALSE;  // the page handles the press as usual
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<WindowLayer*>(data)->request_exit(0);
    return TRUE;  // the window goes when the loop has ended and the exit event has run
}

gboolean on_stop_signal(gpointer data) {
    static_cast<WindowLayer*>(data)->request_exit(0);
    // G_SOURCE_CONTINUE keeps the signal watch installed, so a second Ctrl-C still reaches
    // request_exit, which ignores it once exiting is set.
    return G_SOURCE_CONTINUE;
}

// ---- files dropped from outside the app ----

bool outside_file_drag(GdkDragContext* ctx) {
    if (gtk_drag_get_source_widget(ctx)) return false;  // a drag inside the page: the page's own
    // A drag from another program counts only when it offers a file list; other outside drags,
    // such as plain text, are left to WebKit.
    for (GList* t = gdk_drag_context_list_targets(ctx); t; t = t->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(t->data));
        bool uris = std::strcmp(name, "text/uri-list") == 0;
        g_free(name);
        if (uris) return true;
    }
    return false;
}

Json position(gint x, gint y) { return Json{{"x", x}, {"y", y}}; }

gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    if (!outside_file_drag(ctx)) return FALSE;
    auto* layer = static_cast<WindowLayer*>(data);
    // drag-motion fires many times during a drag; drag_inside makes drag-enter go out once per
    // entry, with an empty path list, because the files are read only on drop.
    if (!layer->drag_inside) {
        layer->drag_inside = true;
        layer->events->emit("window:drag-enter", Json{{"paths", Json::array()}, {"position", position(x, y)}});
    }
    layer->events->emit("window:drag-over", Json{{"position", position(x, y)}});
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* w, GdkDragContext* ctx, guint, gpointer data) {
    if (!outside_file_drag(ctx)) return;
    g_signal_stop_emission_by_name(w, "drag-leave");
    auto* layer = static_cast<WindowLayer*>(data);
    // GTK sends a leave before every drop; only a leave with no drop after it is a real one
    g_idle_add(
        [](gpointer d) -> gboolean {
            auto* l = static_cast<WindowLayer*>(d);
            // The check runs from an idle callback. By then on_drag_drop has set drop_pending if a
            // drop followed, so only a leave with no drop emits drag-leave.
            if (l->drag_inside && !l->drop_pending) {
                l->drag_inside = false;
                l->events->emit("window:drag-leave", Json(nullptr));
            }
            return G_SOURCE_REMOVE;
        },
        layer);
}

gboolean on_drag_drop(GtkWidget* w, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    if (!outside_file_drag(ctx)) return FALSE;
    // drop_pending marks the coming data as this handler's request, so on_drag_data can tell it
    // from WebKit's own requests, and the deferred leave check stays quiet.
    static_cast<WindowLayer*>(data)->drop_pending = true;
    gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
}

void on_drag_data(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* sel, guint, guint time,
                  gpointer data) {
    auto* layer = static_cast<WindowLayer*>(data);
    if (!layer->drop_pending) return;  // WebKit's own drags
    g_signal_stop_emission_by_name(w, "drag-data-received");
    layer->drop_pending = false;
    layer->drag_inside = false;
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(sel)) {
        for (gchar** u = uris; *u; ++u) {
            // Only local file URIs convert; a non-file URI such as an http link yields null and is
            // skipped, so the path list may be shorter than the URI list, or empty.
            if (gchar* file = g_filename_from_uri(*u, nullptr, nullptr)) {
                paths.push_back(std::string(file));
                g_free(file);
            }
        }
        g_strfreev(uris);
    }
    layer->events->emit("window:drag-drop", Json{{"paths", paths}, {"position", position(x, y)}});
    gtk_drag_finish(ctx, TRUE, FALSE, time);
}

// A Linux executable has no icon resource: the window takes the app's mark from the page's own
// files when it is there, else the desktop's default icon stays.
void set_window_icon(GtkWindow* win, const AssetTable& assets) {
    // The first key found in the assets is used and drawn at 128 by 128; a later key is not tried,
    // even when the first one fails to decode.
    for (const char* key : {"/mark.svg", "/logo.svg"}) {
        auto svg = assets.get_asset(key);
        if (!svg) continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
        if (!loader) return;
        gdk_pixbuf_loader_set_size(loader, 128, 128);
        bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
        // The pixbuf belongs to the loader, and gtk_window_set_icon keeps its own reference, so
        // releasing the loader afterwards leaves the icon in place.
        if (GdkPixbuf* icon = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) gtk_window_set_icon(win, icon);
        g_object_unref(loader);
        return;
    }
}

}  // namespace

WindowLayer* current_layer() { return g_layer; }

void WindowLayer::request_exit(int code) {
    // Only the first request counts: its code is kept and the loop is quit once. Later calls from
    // the window, from signals or from elsewhere return at once.
    if (exiting) return;
    exiting = true;
    exit_code = code;
    gtk_main_quit();
}

bool WindowLayer::page_is_local() const {
    const char* uri = webkit_web_view_get_uri(view);
    std::string own = std::string(config::kAppScheme) + "://" + config::kAppHost + "/";
    return uri && std::string(uri).rfind(own, 0) == 0;
}

bool init_gtk() {
    // The page draws its own title bar below the native one; no client-side decorations.
    return gtk_init_check(nullptr, nullptr);
}

std::shared_ptr<WindowLayer> build_window(Context context, App& app, std::shared_ptr<WindowEventSink> events,
                                          std::function<void(App&)> setup, std::function<void(App&)> on_exit) {
    mark_main_thread();
    auto layer = std::make_shared<WindowLayer>();
    layer->context = std::move(context);
    layer->app = &app;
    layer->events = std::move(events);
    layer->setup = std::move(setup);
    layer->on_exit = std::move(on_exit);
    // Published before the scheme, the bridge and test control are set up, so current_layer
    // already returns this layer while they run.
    g_layer = layer.get();
    if (layer->context.config.windows.empty()) panic("error while building Kelvo IDE: no window is configured");
    const config::WindowConfig& wc = layer->context.config.windows.front();

    g_set_prgname(layer->context.config.identifier.c_str());
    g_set_application_name(layer->context.config.product_name.c_str());

    // The web context and content manager must exist before the view, because the view takes both
    // as construction-only properties.
    layer->web_context = webkit_web_context_new();
    register_app_scheme(*layer);

    layer->content = webkit_user_content_manager_new();
    install_bridge(*layer);

    layer->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", layer->web_context,
                                               "user-content-manager", layer->content, nullptr));
    if (!layer->view) panic("error while building Kelvo IDE: the web view cannot be created");
    WebKitSettings* s = webkit_web_view_get_settings(layer->view);
    webkit_settings_set_javascript_can_open_windows_automatically(s, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
    webkit_settings_set_allow_file_access_from_file_urls(s, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(s, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(s, TRUE);
#endif

    g_signal_connect(layer->view, "decide-policy", G_CALLBACK(on_decide_policy), layer.get());
    g_signal_connect(layer->view, "create", G_CALLBACK(on_create), layer.get());
    g_signal_connect(layer->view, "context-menu", G_CALLBACK(on_context_menu), layer.get());
    g_signal_connect(layer->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), layer.get());
    g_signal_connect(layer->view, "button-press-event", G_CALLBACK(on_button_press), layer.get());
    // When this flag is off, none of the drag handlers is connected, and WebKit handles outside
    // drops by itself.
    if (wc.drag_drop_enabled) {
        g_signal_connect(layer->view, "drag-motion", G_CALLBACK(on_drag_motion), layer.get());
        g_signal_connect(layer->view, "drag-leave", G_CALLBACK(on_drag_leave), layer.get());
        g_signal_connect(layer->view, "drag-drop", G_CALLBACK(on_drag_drop), layer.get());
        g_signal_connect(layer->view, "drag-data-received", G_CALLBACK(on_drag_data), layer.get());
    }

    layer->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* win = GTK_WINDOW(layer->window);
    gtk_window_set_title(win, wc.title.c_str());
    gtk_window_set_role(win, wc.label.c_str());
    gtk_window_set_default_size(win, static_cast<int>(wc.width), static_cast<int>(wc.height));
    gtk_window_set_resizable(win, wc.resizable);
    gtk_window_set_decorated(win, wc.decorations);
    // A minimum is set only when at least one bound is configured; a missing bound becomes 0, so
    // min_width 400 with no min_height gives 400 by 0.
    if (wc.min_width || wc.min_height) {
        GdkGeometry g{};
        g.min_width = static_cast<int>(wc.min_width.value_or(0));
        g.min_height = static_cast<int>(wc.min_height.value_or(0));
        gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
    }
    set_window_icon(win, *layer->context.assets);
    gtk_container_add(GTK_CONTAINER(layer->window), GTK_WIDGET(layer->view));
    // on_delete returns TRUE, so GTK does not destroy the window on close; run_window destroys it
    // after the exit event.
    g_signal_connect(layer->window, "delete-event", G_CALLBACK(on_delete), layer.get());

    // GLib turns SIGINT and SIGTERM into main-loop callbacks, so request_exit runs on the main
    // thread and not inside a signal handler.
    g_unix_signal_add(SIGINT, on_stop_signal, layer.get());
    g_unix_signal_add(SIGTERM, on_stop_signal, layer.get());

    WindowEventSink* sink = layer->events.get();
    WebKitWebView* view = layer->view;
    // Each batch of events becomes a script evaluated in the page, with no result callback. The
    // lambda holds the raw view pointer; run_window clears it with attach(nullptr) before
    // destroying the window.
    sink->attach([view](const std::string& script) {
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    });

    start_test_control(*layer);
    webkit_web_view_load_uri(layer->view, app_uri(wc.url).c_str());
    if (wc.visible) gtk_widget_show_all(layer->window);
    if (wc.focus) gtk_window_present(win);
    return layer;
}

int run_window(WindowLayer& layer) {
    // the setup step runs once the loop is ready, before anything else the loop does
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer d) -> gboolean {
            auto* l = static_cast<WindowLayer*>(d);
            if (l->setup) l->setup(*l->app);
            return G_SOURCE_REMOVE;
        },
        &layer, nullptr);
    gtk_main();
    // the exit event: terminals and language servers go before the window does
    if (layer.on_exit) layer.on_exit(*layer.app);
    // Delivery is cut before the window is destroyed, so events emitted afterwards no longer reach
    // the view.
    layer.events->attach(nullptr);
    gtk_widget_destroy(layer.window);
    layer.window = nullptr;
    // This is the code given to the first request_exit, or 0 when none was given.
    return layer.exit_code;
}

}  // namespace kelvo::window
