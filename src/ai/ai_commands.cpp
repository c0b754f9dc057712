/*
 * Registers the AI commands with the dispatcher: first a check for Message records, then one body
 * per command that reads its arguments through Args and passes them to the ai functions.
 * install_ai_commands must run before these commands are dispatched. The chat and cancel bodies
 * work on the app's shared chat state, and the model, provider and completion bodies load the
 * settings afresh on each call.
 */
#include "ai/ai_commands.hpp"

#include "ai/chat_stream.hpp"
#include "ai/claude_sessions.hpp"
#include "ai/openrouter.hpp"
#include "ai/providers.hpp"
#include "main/dispatcher.hpp"
#include "main/settings.hpp"

namespace kelvo {
namespace {

// Gives an error text for a non-string, worded like the other checks, and nothing for a string.
std::optional<std::string> check_string(const Json& v) {
    if (!v.is_string()) return "invalid type: " + describe_json(v) + ", expected a string";
    return std::nullopt;
}

// A chat turn: {"role", "content"} or the array [role, content]; both required.
std::optional<std::string> check_message(const Json& v) {
    // An object is checked in two passes: first the types of role and content wherever they are
    // present, then their presence. So {"role": 1} reports the wrong type, not the missing
    // content. Other keys are ignored.
    const char* const fields[] = {"role", "content"};
    if (v.is_object()) {
        for (const auto& [k, e] : v.items())
            if (k == "role" || k == "content")
                if (auto bad = check_string(e)) return bad;
        for (const char* f : fields)
            if (!v.contains(f)) return std::string("missing field `") + f + "`";
        return std::nullopt;
    }
    if (v.is_array()) {
        // An array must hold exactly two strings: [] fails with "invalid length 0", ["user"] with
        // length 1, and three strings with "invalid length 3".
        for (size_t i = 0; i < 2; ++i) {
            if (i >= v.size()) return "invalid length " + std::to_string(i) + ", expected struct Message with 2 elements";
            if (auto bad = check_string(v[i])) return bad;
        }
        if (v.size() > 2) return "invalid length " + std::to_string(v.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    return "invalid type: " + describe_json(v) + ", expected struct Message";
}

}  // namespace

void install_ai_commands() {
    set_record_check("Message", check_message);

    set_command_body("ai_openrouter_chat", [](App& app, const Args& a) -> Result<Json> {
        return ai::ai_openrouter_chat(app, a.str("id"), a.str("model"), a.json("messages"));
    });

    set_command_body("ai_cancel", [](App& app, const Args& a) -> Result<Json> { return ai::ai_cancel(app, a.str("id")); });

    set_command_body("ai_openrouter_models", [](App& app, const Args&) -> Result<Json> {
        return ai::openrouter_models(load_settings(app));
    });

    set_command_body("ai_providers", [](App& app, const Args&) -> Result<Json> {
        return ai::provider_list(load_settings(app));
    });

    // The reply text is wrapped in Json, and its error text is passed on unchanged.
    set_command_body("ai_complete", [](App& app, const Args& a) -> Result<Json> {
        auto reply = ai::complete(load_settings(app), a.str("provider"), a.str("prompt"), a.str("cwd"),
                                  a.opt_str("model"));
        if (!reply) return err(reply.error());
        return Json(std::move(reply.value()));
    });

    set_command_body("ai_claude_sessions", [](App&, const Args&) -> Result<Json> { return ai::claude_sessions(); });
}

}  // namespace kelvo
