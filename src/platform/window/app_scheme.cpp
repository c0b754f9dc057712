// The app's own scheme: every request is answered from the embedded asset table, decompressed
// off the main thread; pages carry the content security policy with their script hashes.
#include <cstring>

#include "context/config.hpp"
#include "platform/window/window_internal.hpp"

namespace kelvo::window {
namespace {

// Task data: the asset key, plus the bytes the worker thread fills in. The task's destroy notify
// deletes it.
struct Served {
    std::string key;
    std::optional<std::string> bytes;
};

void finish_not_found(WebKitURISchemeRequest* req, const std::string& what) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s is not part of Kelvo IDE", what.c_str());
    webkit_uri_scheme_request_finish_error(req, e);
    g_error_free(e);
}

// Runs on GLib's thread pool and always returns TRUE. A missing asset shows only as bytes left
// empty.
void decode_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
    auto* served = static_cast<Served*>(task_data);
    served->bytes = current_layer()->context.assets->get_asset(served->key);
    g_task_return_boolean(task, TRUE);
}

// GTask runs this back in the main context where on_request created the task. Each path drops the
// request reference taken there.
void on_decoded(GObject*, GAsyncResult* result, gpointer data) {
    auto* req = static_cast<WebKitURISchemeRequest*>(data);
    auto* served = static_cast<Served*>(g_task_get_task_data(G_TASK(result)));
    WindowLayer* layer = current_layer();
    if (!served->bytes) {
        finish_not_found(req, served->key);
        g_object_unref(req);
        return;
    }
    // The decoded string moves to the heap and is freed by GBytes' free function, so WebKit
    // streams it without another copy.
    auto* owned = new std::string(std::move(*served->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                               [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    g_bytes_unref(bytes);
    g_object_unref(stream);

    std::string mime = mime_type_for(served->key);
    // Text types get a charset in the header. Example: text/css becomes "text/css; charset=utf-8",
    // while image/png stays as it is.
    bool text = mime.rfind("text/", 0) == 0 || mime == "application/json" || mime == "image/svg+xml";
    webkit_uri_scheme_response_set_status(resp, 200, "OK");
    webkit_uri_scheme_response_set_content_type(resp, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", (text ? mime + "; charset=utf-8" : mime).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Only HTML pages get the policy, built from the configured policy and that asset's script
    // hashes.
    if (mime == "text/html") {
        std::string policy = page_policy(layer->context.config.csp, layer->context.assets->policy_hashes(served->key));
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(resp, headers);
    webkit_uri_scheme_request_finish_with_response(req, resp);
    g_object_unref(resp);
    g_object_unref(req);
}

void on_request(WebKitURISchemeRequest* req, gpointer data) {
    auto* layer = static_cast<WindowLayer*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(req);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    // An unparsable URI or any host other than kAppHost is answered as not found.
    bool own_host = parsed && g_uri_get_host(parsed) && std::strcmp(g_uri_get_host(parsed), config::kAppHost) == 0;
    // A URI without a path falls back to "/".
    std::string path = parsed && g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "/";
    if (parsed) g_uri_unref(parsed);
    if (!own_host) {
        finish_not_found(req, uri ? uri : "?");
        return;
    }
    // Percent escapes are decoded before the lookup, e.g. "/a%20b.js" becomes "/a b.js". Invalid
    // escapes give null, which counts as not found.
    gchar* unescaped = g_uri_unescape_string(path.c_str(), nullptr);
    auto key = unescaped ? resolve_asset_key(*layer->context.assets, unescaped) : std::nullopt;
    g_free(unescaped);
    if (!key) {
        finish_not_found(req, path);
        return;
    }
    // The task holds its own reference to the request until on_decoded releases it.
    GTask* task = g_task_new(nullptr, nullptr, on_decoded, g_object_ref(req));
    g_task_set_task_data(task, new Served{*key, std::nullopt}, [](gpointer p) { delete static_cast<Served*>(p); });
    g_task_run_in_thread(task, decode_in_thread);
    // The running task keeps itself alive until its callback, so the creator's reference can go
    // now.
    g_object_unref(task);
}

}  // namespace

void register_app_scheme(WindowLayer& layer) {
    // The layer is passed as user data with no destroy notify, so it must outlive the web
    // context's use of the scheme.
    webkit_web_context_register_uri_scheme(layer.web_context, config::kAppScheme, on_request, &layer, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(layer.web_context);
    // secure and CORS-enabled, so modules, classic workers and the clipboard work from it
    webkit_security_manager_register_uri_scheme_as_secure(sm, config::kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, config::kAppScheme);
}

}  // namespace kelvo::window
