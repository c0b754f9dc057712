// The page's bridge: a user script defines the bridge object at document start; its calls arrive
// through a script-message handler with reply. A call is checked against the command access
// list, then goes to the window's own commands ("plugin:...") or to the dispatcher; the answer
// resolves the page's promise with the JSON value or rejects it with the error text.
#include "main/dispatcher.hpp"
#include "platform/window/bridge_script.hpp"
#include "platform/window/main_thread.hpp"
#include "platform/window/window_internal.hpp"

namespace kelvo::window {
namespace {

// One pending answer to the page. It is sent on the main thread, exactly once.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
    }
    void send(const Result<Json>& r) {
        // the envelope is written around the answer's text: a long answer is not copied first
        std::string text = r ? "{\"ok\":" + to_wire(r.value()) + "}" : to_wire(Json{{"err", r.error()}});
        JSCValue* v = jsc_value_new_string(js, text.c_str());  // JSON text holds no NUL
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* layer = static_cast<WindowLayer*>(data);
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    Answer answer = [pending](Result<Json> r) {
        if (on_main_thread()) pending->send(r);
        else post_to_main([pending, r = std::move(r)] { pending->send(r); });
    };
    std::string name;
    Json args = Json::object();
    gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    try {
        Json msg = Json::parse(text ? text : "");
        name = msg.at("cmd").get<std::string>();
        if (msg.contains("args")) args = msg["args"];
    } catch (const std::exception& e) {
        g_free(text);
        answer(err(std::string("invalid bridge message: ") + e.what()));
        return TRUE;
    }
    g_free(text);
    handle_bridge_call(*layer, name, std::move(args), std::move(answer));
    return TRUE;
}

}  // namespace

void handle_bridge_call(WindowLayer& layer, const std::string& name, Json args, Answer answer) {
    Caller caller{layer.label, layer.label, layer.page_is_local() ? PageKind::Local : PageKind::Remote};
    if (auto refused = check_command_access(layer.context.access, name, caller)) {
        answer(err(*refused));
        return;
    }
    if (name.rfind("plugin:", 0) == 0) {
        run_framework_command(layer, name, args, std::move(answer));
        return;
    }
    auto reply = std::make_shared<Answer>(std::move(answer));
    if (!dispatch_command(*layer.app, name, std::move(args), [reply](Result<Json> r) { (*reply)(std::move(r)); }))
        (*reply)(err(not_found_text(name)));
}

void install_bridge(WindowLayer& layer) {
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(layer.content, script);
    webkit_user_script_unref(script);
    g_signal_connect(layer.content, "script-message-with-reply-received::kelvo", G_CALLBACK(on_message), &layer);
    webkit_user_content_manager_register_script_message_handler_with_reply(layer.content, "kelvo", nullptr);
}

}  // namespace kelvo::window
