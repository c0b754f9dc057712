// The streamed chat: one thread per request, its reply sent as ai:delta events and closed by
// exactly one ai:done.
#pragma once
#include <string>

#include "ai/http_client.hpp"
#include "main/app.hpp"
#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo::ai {

// Starts the chat thread and answers null at once; `messages` is the checked Message array.
Result<Json> ai_openrouter_chat(App& app, const std::string& id, const std::string& model, const Json& messages,
                                const HttpLimits& limits = {});

// Asks the chat with this id to stop; always null.
Result<Json> ai_cancel(App& app, const std::string& id);

bool is_cancelled(App& app, const std::string& id);

// Emits ai:done with the error (null when none), then forgets the id's stop mark.
void finish_chat(App& app, const std::string& id, const std::optional<std::string>& error);

}  // namespace kelvo::ai
