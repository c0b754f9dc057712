/*
 * Builds requests for the OpenRouter chat API and reads its replies. openrouter_api fixes the
 * service root for the process, optionally pointing it at a loopback test server. The body
 * builders and chat_headers feed http_fetch or http_stream. The readers use member and
 * first_choice, which give null for a missing or mistyped part, to pull text, model lists, error
 * messages and stream steps out of the JSON. openrouter_complete and openrouter_models each run
 * one request and map every failure to an error text.
 */
#include "ai/openrouter.hpp"

#include <algorithm>
#include <cstdlib>

#include "ai/ai_text.hpp"
#include "main/text.hpp"

namespace kelvo::ai {
namespace {

constexpr const char* kServiceRoot = "https://openrouter.ai/api/v1";
constexpr const char* kReferer = "https://kelvoide.dev/ide";

// Test hook: KELVO_IDE_TEST_OPENROUTER_API, read once, points the service root at a stand-in
// server. Only a plain-http address on the loopback interface is taken, so the hook can never
// send the user's key to another machine.
constexpr const char* kTestHook = "KELVO_IDE_TEST_OPENROUTER_API";

// A number written as a whole non-negative value that fits in 64 bits, else nothing.
std::optional<uint64_t> whole_number(const Json& v) {
    // Accepts both signed and unsigned storage: 5 stored as signed gives 5, while -1 and 2.5 give
    // nothing.
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

// Gives null when v is not an object or lacks the key, so lookups can be chained without throwing.
const Json* member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

// Gives the first entry of a non-empty choices array, and null otherwise.
const Json* first_choice(const Json& v) {
    const Json* choices = member(v, "choices");
    if (!choices || !choices->is_array() || choices->empty()) return nullptr;
    return &(*choices)[0];
}

}  // namespace

std::optional<std::string> loopback_override(const char* value) {
    if (!value) return std::nullopt;
    std::string root = value;
    for (const char* prefix : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
        if (root.rfind(prefix, 0) != 0) continue;
        // the port and an optional path, nothing that could name another host
        std::string rest = root.substr(std::char_traits<char>::length(prefix));
        size_t digits = 0;
        while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
        if (digits == 0 || (digits < rest.size() && rest[digits] != '/')) return std::nullopt;
        while (!root.empty() && root.back() == '/') root.pop_back();
        return root;
    }
    return std::nullopt;
}

const std::string& openrouter_api() {
    // Read on the first call and kept for the life of the process, so a later change to the
    // variable has no effect.
    static const std::string root = loopback_override(std::getenv(kTestHook)).value_or(kServiceRoot);
    return root;
}

std::vector<std::string> chat_headers(const std::string& key) {
    return {"Authorization: Bearer " + key, std::string("HTTP-Referer: ") + kReferer, "X-Title: Kelvo IDE"};
}

// Builds a single user turn at temperature 0.3, without streaming, as openrouter_complete sends
// it.
Json completion_body(const std::string& prompt, const std::string& model) {
    Json message = Json::object();
    message["content"] = prompt;
    message["role"] = "user";
    Json body = Json::object();
    body["messages"] = Json::array({message});
    body["model"] = model;
    body["temperature"] = 0.3;
    return body;
}

// Each message is rewritten as an object holding only content and role. at() throws when a field
// is missing, so the messages must already have the Message shape.
Json chat_body(const std::string& model, const Json& messages) {
    Json list = Json::array();
    for (const auto& m : messages) {
        // a message arrives as an object or as the array [role, content]
        Json out = Json::object();
        out["content"] = m.is_array() ? m.at(1) : m.at("content");
        out["role"] = m.is_array() ? m.at(0) : m.at("role");
        list.push_back(std::move(out));
    }
    Json body = Json::object();
    body["messages"] = std::move(list);
    body["model"] = model;
    body["stream"] = true;
    return body;
}

// Prefers error.message from a JSON body. Anything else, including text that fails to parse, falls
// back to the body's first 400 characters.
std::string openrouter_error_text(std::string_view body) {
    try {
        Json v = Json::parse(body);
        if (const Json* e = member(v, "error"))
            if (const Json* m = member(*e, "message"); m && m->is_string()) return m->get<std::string>();
    } catch (const std::exception&) {
    }
    return first_chars(body, 400);
}

// A body that is not valid UTF-8 is replaced by empty text, which gives, for example, "OpenRouter
// answered 502: " with nothing after it.
std::string answered_text(long status, const std::string& body) {
    return "OpenRouter answered " + std::to_string(status) + ": " +
           openrouter_error_text(is_valid_utf8(body) ? std::string_view(body) : std::string_view());
}

Result<std::string> openrouter_complete(const std::string& prompt, const std::optional<std::string>& model,
                                        const Settings& settings, const HttpLimits& limits) {
    // The model argument wins over the saved model. An empty key after trimming fails before any
    // request is sent.
    std::string chosen = model.value_or(settings.openrouter_model);
    std::string key = trim_white_space(settings.openrouter_api_key);
    if (key.empty()) return err(kNoKeyText);
    HttpRequest request{openrouter_api() + "/chat/completions", chat_headers(key),
                        to_wire(completion_body(prompt, chosen))};
    auto response = http_fetch(request, limits);
    if (!response) return err("OpenRouter: " + response.error());
    if (response->status >= 400) return err(answered_text(response->status, response->body));
    Json reply;
    try {
        reply = Json::parse(response->body);
    } catch (const std::exception& e) {
        return err(json_reader_text(e));
    }
    // The reply text is choices[0].message.content. Any other shape fails, with the whole reply in
    // the error text.
    if (const Json* choice = first_choice(reply))
        if (const Json* message = member(*choice, "message"))
            if (const Json* content = member(*message, "content"); content && content->is_string())
                return content->get<std::string>();
    return err("OpenRouter returned no text: " + to_wire(reply));
}

// Drops entries without a string id. name defaults to "" and context to 0 when either is missing
// or of the wrong kind. The stable sort by id keeps the service's order among equal ids.
Json model_list(const Json& body) {
    std::vector<Json> models;
    if (const Json* data = member(body, "data"); data && data->is_array()) {
        for (const auto& e : *data) {
            const Json* id = member(e, "id");
            if (!id || !id->is_string()) continue;
            const Json* name = member(e, "name");
            const Json* context = member(e, "context_length");
            Json m = Json::object();
            m["id"] = *id;
            m["name"] = name && name->is_string() ? *name : Json("");
            m["context"] = context ? whole_number(*context).value_or(0) : 0;
            models.push_back(std::move(m));
        }
    }
    std::stable_sort(models.begin(), models.end(), [](const Json& a, const Json& b) {
        return a["id"].get_ref<const std::string&>() < b["id"].get_ref<const std::string&>();
    });
    return Json(std::move(models));
}

Result<Json> openrouter_models(const Settings& settings, const HttpLimits& limits) {
    std::string key = trim_white_space(settings.openrouter_api_key);
    HttpRequest request{openrouter_api() + "/models", {}, std::nullopt};
    // The key is optional here: without one, the list is requested without an Authorization
    // header.
    if (!key.empty()) request.headers.push_back("Authorization: Bearer " + key);
    auto response = http_fetch(request, limits);
    if (!response) return err("OpenRouter: " + response.error());
    // Unlike the chat calls, this error names the URL and the status code rather than the body's
    // message.
    if (response->status >= 400)
        return err("OpenRouter: " + request.url + ": status code " + std::to_string(response->status));
    try {
        return model_list(Json::parse(response->body));
    } catch (const std::exception& e) {
        return err(json_reader_text(e));
    }
}

// Reads one server-sent event line. Only lines that begin exactly with "data: " count, and [DONE]
// ends the stream. An unparseable payload is skipped, an error.message becomes Fail, and a Delta
// comes back only for a non-empty string content. For example, data:
// {"choices":[{"delta":{"content":"Hi"}}]} gives Delta "Hi".
StreamStep read_stream_line(std::string_view line) {
    // comments (":"), event names and blank lines carry nothing
    if (line.size() < 6 || line.substr(0, 6) != "data: ") return {};
    std::string payload = trim_white_space(line.substr(6));
    if (payload == "[DONE]") return {StreamStep::Done, {}};
    Json event;
    try {
        event = Json::parse(payload);
    } catch (const std::exception&) {
        return {};
    }
    if (const Json* e = member(event, "error"))
        if (const Json* m = member(*e, "message"); m && m->is_string()) return {StreamStep::Fail, m->get<std::string>()};
    if (const Json* choice = first_choice(event))
        if (const Json* delta = member(*choice, "delta"))
            if (const Json* content = member(*delta, "content"); content && content->is_string() &&
                                                                 !content->get_ref<const std::string&>().empty())
                return {StreamStep::Delta, content->get<std::string>()};
    return {};
}

}  // namespace kelvo::ai
