// The background sessions of the claude tool, as its "agents --json --all" prints them.
#pragma once
#include <chrono>
#include <string_view>

#include "ai/run_cli.hpp"
#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo::ai {

// The tool's printed list as session records (id, name, cwd, state, started_at); the whole list
// fails together with the reader's text.
Result<Json> parse_claude_sessions(std::string_view output);

// Runs the tool and reads its list. Errors: the run's texts, or "claude agents --json: {}".
Result<Json> claude_sessions(std::chrono::milliseconds limit = kCliLimit);

}  // namespace kelvo::ai
