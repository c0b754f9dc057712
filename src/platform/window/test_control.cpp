// A control socket for end-to-end tests, opened only when KELVO_IDE_TEST_CONTROL names a socket
// path at start. One JSON request per line, one JSON answer per line:
//   {"js": "BODY"}                  runs BODY as an async function in the page; answers
//                                   {"ok": value} or {"error": text}
//   {"emit": NAME, "count": N}       a back-end thread emits N events NAME with {"seq": i}
// The socket is created with mode 0600; nothing listens without the variable.
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gunixsocketaddress.h>

#include <cstdlib>
#include <thread>

#include "main/panic.hpp"
#include "platform/window/main_thread.hpp"
#include "platform/window/window_internal.hpp"

namespace kelvo::window {
namespace {

// One client connection. It holds references to the connection and the line reader; `out` belongs
// to the connection's stream and is not released on its own. Each pending read, script or emit
// thread holds a shared_ptr, so the connection closes when the last of them finishes.
struct Connection {
    GSocketConnection* conn;
    GDataInputStream* in;
    GOutputStream* out;
    WindowLayer* layer;
    ~Connection() {
        g_object_unref(in);
        g_object_unref(conn);
    }
};

void read_next(std::shared_ptr<Connection> c);

// Writes one JSON line synchronously; write errors are ignored.
void write_answer(const std::shared_ptr<Connection>& c, const Json& answer) {
    std::string line = to_wire(answer) + "\n";
    g_output_stream_write_all(c->out, line.data(), line.size(), nullptr, nullptr, nullptr);
}

// The shared_ptr is copied to the heap so the connection outlives the script; the callback takes
// it back and frees it.
void run_js(const std::shared_ptr<Connection>& c, const std::string& body) {
    auto* keep = new std::shared_ptr<Connection>(c);
    webkit_web_view_call_async_javascript_function(
        c->layer->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Connection>> c(static_cast<std::shared_ptr<Connection>*>(data));
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, &error);
            Json answer;
            if (!v) {
                // A script that fails answers {"error": message}, or a fixed text when no error is
                // given.
                answer["error"] = error ? error->message : "script failed";
                if (error) g_error_free(error);
            } else {
                Json value = nullptr;
                // undefined, as from a body with no return, answers {"ok": null}; a value that
                // cannot be turned into parseable JSON also becomes null.
                if (!jsc_value_is_undefined(v)) {
                    gchar* json = jsc_value_to_json(v, 0);
                    try {
                        value = json ? Json::parse(json) : Json(nullptr);
                    } catch (const std::exception&) {
                        value = nullptr;
                    }
                    g_free(json);
                }
                answer["ok"] = value;
                g_object_unref(v);
            }
            write_answer(*c, answer);
        },
        keep);
}

void handle_line(const std::shared_ptr<Connection>& c, const std::string& line) {
    Json req;
    try {
        req = Json::parse(line);
    } catch (const std::exception& e) {
        write_answer(c, Json{{"error", std::string("bad request: ") + e.what()}});
        return;
    }
    if (req.contains("js") && req["js"].is_string()) {
        run_js(c, req["js"].get<std::string>());
    } else if (req.contains("emit") && req["emit"].is_string()) {
        std::string name = req["emit"];
        // `count` defaults to 1; a count of zero or less emits nothing but still answers ok.
        int count = req.value("count", 1);
        App* app = c->layer->app;
        // from a back-end thread, as terminals and watchers emit
        std::thread([app, name, count, c] {
            guarded([&] {
                for (int i = 0; i < count; ++i) app->emit(name, Json{{"seq", i}});
            });
            post_to_main([c] { write_answer(c, Json{{"ok", nullptr}}); });
        }).detach();
    } else {
        write_answer(c, Json{{"error", "unknown request"}});
    }
}

void read_next(std::shared_ptr<Connection> c) {
    auto* keep = new std::shared_ptr<Connection>(std::move(c));
    g_data_input_stream_read_line_async(
        (*keep)->in, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Connection>> c(static_cast<std::shared_ptr<Connection>*>(data));
            gsize len = 0;
            gchar* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(src), res, &len, nullptr);
            // End of stream or a read error ends the read chain; the heap shared_ptr is freed
            // here, so the connection closes once nothing else holds it.
            if (!line) return;  // closed
            std::string text(line, len);
            g_free(line);
            // The next read is queued as soon as the request is handled, without waiting for its
            // answer, so js and emit answers arrive in completion order, not request order.
            handle_line(*c, text);
            read_next(*c);
        },
        keep);
}

gboolean on_incoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer data) {
    // `in` wraps the connection's input stream to read it line by line; `data` is the layer passed
    // in at start.
    auto c = std::make_shared<Connection>();
    c->conn = G_SOCKET_CONNECTION(g_object_ref(conn));
    c->in = g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(conn)));
    c->out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
    c->layer = static_cast<WindowLayer*>(data);
    read_next(c);
    // TRUE tells the service that this connection is handled.
    return TRUE;
}

}  // namespace

void start_test_control(WindowLayer& layer) {
    const char* path = std::getenv("KELVO_IDE_TEST_CONTROL");
    // Nothing is opened without the variable, or when it is empty.
    if (!path || !*path) return;
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(layer.view), TRUE);
    ::unlink(path);
    GSocketService* service = g_socket_service_new();
    GSocketAddress* addr = g_unix_socket_address_new(path);
    GError* error = nullptr;
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service), addr, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
    // The mode is narrowed only once listening has succeeded, since only then does the socket file
    // exist.
    if (ok) ::chmod(path, 0600);
    g_object_unref(addr);
    if (!ok) {
        std::fprintf(stderr, "test control: %s\n", error ? error->message : "cannot listen");
        if (error) g_error_free(error);
        g_object_unref(service);
        return;
    }
    // The layer is passed by address, so it must outlive the service.
    g_signal_connect(service, "incoming", G_CALLBACK(on_incoming), &layer);
    g_socket_service_start(service);
}

}  // namespace kelvo::window
