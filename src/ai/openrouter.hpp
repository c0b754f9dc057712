// The hosted chat service: addresses, request bodies and headers, reading its answers, one-shot
// completions and the model list.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/http_client.hpp"
#include "main/json.hpp"
#include "main/result.hpp"
#include "main/settings.hpp"

namespace kelvo::ai {

inline constexpr const char* kNoKeyText = "Add an OpenRouter API key in Settings.";

// The service root (no trailing "/"); requests go to it followed by "/chat/completions" or "/models".
const std::string& openrouter_api();
// The root that the test hook asks for, when it is an http address on this machine.
std::optional<std::string> loopback_override(const char* value);

// Authorization, HTTP-Referer and X-Title, in this order.
std::vector<std::string> chat_headers(const std::string& key);

// Bodies with their keys in alphabetical order.
Json completion_body(const std::string& prompt, const std::string& model);
Json chat_body(const std::string& model, const Json& messages);

// The message of a JSON error body, else the body's first 400 characters.
std::string openrouter_error_text(std::string_view body);
// "OpenRouter answered {status}: {text}"; a body that is not UTF-8 counts as empty.
std::string answered_text(long status, const std::string& body);

// One prompt, the whole reply (untrimmed). `model` is the caller's model, or none for the
// openrouter_model setting.
Result<std::string> openrouter_complete(const std::string& prompt, const std::optional<std::string>& model,
                                        const Settings& settings, const HttpLimits& limits = {});

// The models of a model-list body, sorted by id.
Json model_list(const Json& body);
Result<Json> openrouter_models(const Settings& settings, const HttpLimits& limits = {});

// What one line of the chat stream asks for.
struct StreamStep {
    enum Kind { Skip, Delta, Done, Fail } kind = Skip;
    std::string text;  // the delta, or the service's error message
};
StreamStep read_stream_line(std::string_view line);

}  // namespace kelvo::ai
