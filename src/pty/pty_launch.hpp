// What a new terminal runs, where and with which environment: plain decisions, no processes.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pty/pty_device.hpp"

namespace kelvo::pty {

// Floors of 2 rows and 10 columns.
TermSize clamp_size(uint16_t cols, uint16_t rows);

// The terminal environment: the tool environment (PATH set to the tool search path, the agents'
// variables removed), the terminal's own variables, and LANG when none is set.
std::vector<std::string> terminal_environment();

// Without a program: the user's shell, no arguments. With one: the program and its arguments run
// by /bin/sh as a positional list (never parsed as shell text), then the user's shell takes over
// the terminal.
LaunchSpec terminal_command(const std::optional<std::string>& program,
                            const std::optional<std::vector<std::string>>& args, const std::string& shell);

// `cwd` when it names a folder, else the environment's HOME when that does, else nothing (the
// program's own folder).
std::optional<std::string> terminal_cwd(const std::string& cwd, const std::vector<std::string>& env);

// One value of a "NAME=value" list.
std::optional<std::string> env_value(const std::vector<std::string>& env, const std::string& name);

}  // namespace kelvo::pty
