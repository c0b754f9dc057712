// The one way source control starts git: an argument vector in a folder, both output streams
// read together, the outcome turned into a short text for the user.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "main/result.hpp"
#include "platform/process.hpp"

namespace kelvo::git {

// A prepared, not yet started git in `folder`: no terminal prompts, no optional locks, the C
// locale, literal pathspecs (a path is only ever itself), and no file-system monitor hook.
platform::ProcessSpec git_command(const std::string& folder);

// Standard output as lossy UTF-8 text (untrimmed), or the failure text: "git: {system text}"
// when git cannot start, else git's trimmed error output, its trimmed output, or
// "git {args} failed".
Result<std::string> run_git(const std::string& folder, const std::vector<std::string>& args);

// Standard output as bytes, or the failure text: "git: {system text}" when git cannot start,
// else git's trimmed error output (which may be empty).
Result<std::string> run_git_bytes(const std::string& folder, const std::vector<std::string>& args);

// Runs git to its end and gives both streams and the exit code; the failure is the system's
// own text for a git that cannot be started (no "git: " in front).
Result<platform::Output> run_git_raw(const std::string& folder, const std::vector<std::string>& args);

// The same with more environment entries ("NAME=value") and, when given, text on standard input.
Result<platform::Output> run_git_env(const std::string& folder, const std::vector<std::string>& args,
                                     const std::vector<std::string>& extra_env,
                                     const std::optional<std::string>& input = std::nullopt);

// Standard output then error output, joined and trimmed; a non-zero exit makes that text the
// failure. A git that cannot start fails with the system's text.
Result<std::string> run_git_combined(const std::string& folder, const std::vector<std::string>& args);

}  // namespace kelvo::git
