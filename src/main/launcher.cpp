/*
 * Builds the search path and the environment used to start external tools. tool_path merges PATH
 * with fixed folders under the home directory and is computed once. find_tool and tool_command
 * look tools up on that path. tool_environment copies the current environment without the agent
 * variables and with PATH replaced by the merged path.
 */
#include "main/launcher.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace kelvo {
namespace {

// These suffixes are joined to HOME and placed after all of PATH's entries.
const char* const kUserFolders[] = {"/.kelvo/bin", "/.local/bin", "/.grok/bin", "/.npm-global/bin", "/.cargo/bin"};
// Any variable whose name starts with one of these prefixes is left out of a tool's environment.
const char* const kAgentPrefixes[] = {"CLAUDE", "CODEX_SANDBOX", "GROK_SESSION"};

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

std::string compute_tool_path(const std::optional<std::string>& path, const std::optional<std::string>& home) {
    std::vector<std::string> entries;
    auto add = [&](const std::string& e) {
        // Empty and relative entries are dropped, and a repeated entry keeps its first position.
        // PATH "/usr/bin::bin:/usr/bin" with HOME "/h" gives
        // "/usr/bin:/h/.kelvo/bin:/h/.local/bin:/h/.grok/bin:/h/.npm-global/bin:/h/.cargo/bin".
        if (e.empty() || e[0] != '/') return;
        if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
    };
    if (path) {
        size_t start = 0;
        for (;;) {
            size_t end = path->find(':', start);
            add(path->substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    if (home)
        for (const char* suffix : kUserFolders) add(*home + suffix);
    std::string out;
    for (const auto& e : entries) {
        if (!out.empty()) out += ':';
        out += e;
    }
    return out;
}

const std::string& tool_path() {
    // Computed on first use, so later changes to PATH or HOME in this process are not seen.
    static const std::string value = compute_tool_path(env_text("PATH"), env_text("HOME"));
    return value;
}

std::optional<std::string> find_tool(const std::string& name) {
    // An empty name, or a name that contains a slash, is not searched for; tool_command then uses
    // the name as given.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    return platform::find_on_path(name, tool_path());
}

std::vector<std::string> agent_env_vars() {
    std::vector<std::string> out;
    for (const auto& entry : platform::current_environment()) {
        // An entry with no '=' is taken whole as the name.
        auto name = entry.substr(0, entry.find('='));
        for (const char* p : kAgentPrefixes)
            if (name.rfind(p, 0) == 0) {
                out.push_back(name);
                break;
            }
    }
    return out;
}

std::vector<std::string> tool_environment(const std::vector<std::string>& extra) {
    auto removed = agent_env_vars();
    // PATH and the names of the extra entries are removed from the copied environment and appended
    // at the end. That way the extra values replace inherited ones: extra {"LANG=C"} drops the
    // inherited LANG and adds LANG=C last.
    std::vector<std::string> names = {"PATH"};
    for (const auto& e : extra) names.push_back(e.substr(0, e.find('=')));
    std::vector<std::string> env;
    for (const auto& entry : platform::current_environment()) {
        auto name = entry.substr(0, entry.find('='));
        if (std::find(removed.begin(), removed.end(), name) != removed.end()) continue;
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        env.push_back(entry);
    }
    env.push_back("PATH=" + tool_path());
    for (const auto& e : extra) env.push_back(e);
    return env;
}

platform::ProcessSpec tool_command(const std::string& name) {
    platform::ProcessSpec spec;
    // When the tool is not found on the merged path, the bare name is kept.
    spec.program = find_tool(name).value_or(name);
    spec.env = tool_environment();
    return spec;
}

}  // namespace kelvo
