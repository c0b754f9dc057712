#include "ai/chat_stream.hpp"

#include <thread>

#include "ai/ai_text.hpp"
#include "ai/chat_state.hpp"
#include "ai/openrouter.hpp"
#include "main/panic.hpp"
#include "main/settings.hpp"
#include "main/text.hpp"

namespace kelvo::ai {
namespace {

// The reply's way out of one chat; gives the error text for ai:done, or none.
std::optional<std::string> stream_chat(App& app, const std::string& id, const std::string& model,
                                       const Json& messages, const HttpLimits& limits) {
    // read here, not on the delivering thread: unlocking the key may have to wait for the keyring
    std::string key = trim_white_space(load_settings(app).openrouter_api_key);
    if (key.empty()) return std::string(kNoKeyText);
    HttpRequest request{openrouter_api() + "/chat/completions", chat_headers(key), to_wire(chat_body(model, messages))};

    std::optional<std::string> ended_with;
    bool cut = false;
    StreamHandlers handlers;
    handlers.line = [&](std::string_view line) {
        if (is_cancelled(app, id)) return false;
        if (!is_valid_utf8(line)) {
            cut = true;
            return false;
        }
        auto step = read_stream_line(line);
        switch (step.kind) {
            case StreamStep::Skip: return true;
            case StreamStep::Done: return false;
            case StreamStep::Fail: ended_with = std::move(step.text); return false;
            case StreamStep::Delta: {
                Json delta = Json::object();
                delta["id"] = id;
                delta["text"] = std::move(step.text);
                app.emit("ai:delta", delta);
                return true;
            }
        }
        return true;
    };
    // a stop asked for while the service sends nothing still ends the chat within a second
    handlers.stop = [&] { return is_cancelled(app, id); };

    auto outcome = http_stream(request, handlers, limits);
    if (outcome.status == 0 && outcome.failure) return "OpenRouter: " + *outcome.failure;
    if (outcome.status >= 400) return answered_text(outcome.status, outcome.error_body);
    if (ended_with) return ended_with;
    // a reply cut off by the connection is not a finished reply: the page keeps the text so far
    // and shows why it stopped
    if (outcome.failure) return "OpenRouter: " + *outcome.failure;
    if (cut) return std::string("OpenRouter: the reply stream is not valid UTF-8");
    return std::nullopt;
}

}  // namespace

Result<Json> ai_openrouter_chat(App& app, const std::string& id, const std::string& model, const Json& messages,
                                const HttpLimits& limits) {
    EmitterGuard guard(app);
    std::thread([&app, id, model, messages, limits, guard = std::move(guard)] {
        std::optional<std::string> error;
        bool streamed = false;
        guarded([&] {
            error = stream_chat(app, id, model, messages, limits);
            streamed = true;
        });
        // a fault inside the stream still closes the chat for the page
        if (!streamed) error = "OpenRouter: the chat stopped on an internal fault";
        guarded([&] { finish_chat(app, id, error); });
    }).detach();
    return Json(nullptr);
}

Result<Json> ai_cancel(App& app, const std::string& id) {
    std::lock_guard<std::mutex> g(app.chat().lock);
    app.chat().cancelled.insert(id);
    return Json(nullptr);
}

bool is_cancelled(App& app, const std::string& id) {
    std::lock_guard<std::mutex> g(app.chat().lock);
    return app.chat().cancelled.count(id) > 0;
}

void finish_chat(App& app, const std::string& id, const std::optional<std::string>& error) {
    Json done = Json::object();
    done["id"] = id;
    done["error"] = error ? Json(*error) : Json(nullptr);
    app.emit("ai:done", done);
    std::lock_guard<std::mutex> g(app.chat().lock);
    app.chat().cancelled.erase(id);
}

}  // namespace kelvo::ai
