// The tool search path and the one way every outside tool (git, language servers, agents) starts.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kelvo {

// The inherited PATH entries (empty, relative and repeated ones skipped) followed by the
// per-user tool folders, ":"-separated; computed once per process.
const std::string& tool_path();
// The computation itself, for tests: from a PATH text and a home text.
std::string compute_tool_path(const std::optional<std::string>& path, const std::optional<std::string>& home);

// The full path of the tool on the tool search path, or nothing.
std::optional<std::string> find_tool(const std::string& name);

// Names of inherited variables beginning with CLAUDE, CODEX_SANDBOX or GROK_SESSION.
std::vector<std::string> agent_env_vars();

// The environment given to tools and terminals: the current one with PATH set to tool_path()
// and the agents' variables removed; `extra` entries ("NAME=value") replace or add.
std::vector<std::string> tool_environment(const std::vector<std::string>& extra = {});

// A child description for a tool: the found file (or the bare name, which then fails to start
// with a clear error), no arguments yet, the tool environment. The caller adds arguments, the
// working folder and the streams.
platform::ProcessSpec tool_command(const std::string& name);

}  // namespace kelvo
