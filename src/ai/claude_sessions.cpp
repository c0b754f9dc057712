/*
 * Runs the claude tool's session listing and turns its JSON output into session records. A parse
 * callback watches the keys of each object in the top-level array, so a repeated session key fails
 * the whole list. Each element is then normalized: missing text keys become empty strings, cwd
 * passes through slash_path, and startedAt becomes started_at, defaulting to 0.
 * parse_claude_sessions prefixes every error with the command name.
 */
#include "ai/claude_sessions.hpp"

#include <set>
#include <vector>

#include "ai/ai_text.hpp"
#include "fsops/core/path_text.hpp"
#include "main/args.hpp"
#include "main/launcher.hpp"

namespace kelvo::ai {
namespace {

// These keys are copied as strings. startedAt is read separately as a number.
const char* const kTextKeys[] = {"id", "name", "cwd", "state"};

// The keys whose repetition is an error: kTextKeys plus startedAt.
bool is_session_key(const std::string& k) {
    return k == "id" || k == "name" || k == "cwd" || k == "state" || k == "startedAt";
}

Result<Json> read_sessions(std::string_view output) {
    // a session that names one of its own keys twice is a fault, as any strict reader takes it;
    // unknown keys may repeat, they are skipped anyway
    std::vector<std::set<std::string>> open;  // key sets of the open objects, null for arrays
    // Holds one entry per open container, true for an object. Together with open it forms a stack
    // that the start and end events push and pop.
    std::vector<bool> is_object;
    std::optional<std::string> repeated;
    auto watch = [&](int depth, Json::parse_event_t event, Json& parsed) {
        switch (event) {
            case Json::parse_event_t::object_start:
                is_object.push_back(true);
                open.emplace_back();
                break;
            case Json::parse_event_t::array_start:
                is_object.push_back(false);
                open.emplace_back();
                break;
            case Json::parse_event_t::object_end:
            case Json::parse_event_t::array_end:
                is_object.pop_back();
                open.pop_back();
                break;
            case Json::parse_event_t::key:
                // Only keys of an object that is itself an element of the top-level array count:
                // depth 2, two open containers, with the outer one an array. Only the first repeat
                // is kept.
                if (depth == 2 && is_object.size() == 2 && !is_object[0] && parsed.is_string()) {
                    const auto& k = parsed.get_ref<const std::string&>();
                    if (!open.back().insert(k).second && is_session_key(k) && !repeated)
                        repeated = "duplicate field `" + k + "`";
                }
                break;
            case Json::parse_event_t::value: break;
        }
        // Returning true keeps every value, so the watch only observes.
        return true;
    };
    Json list;
    try {
        list = Json::parse(output.begin(), output.end(), watch);
    } catch (const std::exception& e) {
        return err(json_reader_text(e));
    }
    // A repeated key fails even when the JSON is otherwise valid, before any shape check runs.
    if (repeated) return err(*repeated);
    if (!list.is_array()) return err("invalid type: " + describe_json(list) + ", expected a sequence");

    Json sessions = Json::array();
    for (const auto& e : list) {
        if (!e.is_object()) return err("invalid type: " + describe_json(e) + ", expected struct ClaudeSession");
        Json s = Json::object();
        for (const char* key : kTextKeys) {
            auto it = e.find(key);
            if (it == e.end()) {
                s[key] = "";
                continue;
            }
            if (auto bad = type_mismatch(*it, ArgType::String)) return err(*bad);
            // cwd is rewritten by slash_path, while id, name and state are copied as they are.
            s[key] = key == std::string("cwd") ? Json(slash_path(it->get<std::string>())) : *it;
        }
        uint64_t started = 0;
        if (auto it = e.find("startedAt"); it != e.end()) {
            // A non-negative signed integer is taken directly. Anything else must pass the U64
            // check before it is read as unsigned.
            if (it->is_number_integer() && !it->is_number_unsigned() && it->get<int64_t>() >= 0)
                started = static_cast<uint64_t>(it->get<int64_t>());
            else if (auto bad = type_mismatch(*it, ArgType::U64))
                return err(*bad);
            else
                started = it->get<uint64_t>();
        }
        s["started_at"] = started;
        sessions.push_back(std::move(s));
    }
    return sessions;
}

}  // namespace

Result<Json> parse_claude_sessions(std::string_view output) {
    auto sessions = read_sessions(output);
    if (!sessions) return err("claude agents --json: " + sessions.error());
    return sessions;
}

// Runs "agents --json --all" within the given time limit. A failed run returns the run's error
// unchanged, without the prefix that parse errors get.
Result<Json> claude_sessions(std::chrono::milliseconds limit) {
    auto spec = tool_command("claude");
    spec.args = {"agents", "--json", "--all"};
    auto out = run_cli(spec, std::nullopt, limit);
    if (!out) return err(out.error());
    return parse_claude_sessions(*out);
}

}  // namespace kelvo::ai
