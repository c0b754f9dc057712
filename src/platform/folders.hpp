// Per-user folders on Linux.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "main/result.hpp"

namespace kelvo::platform {

// $XDG_CONFIG_HOME/<identifier>, else $HOME/.config/<identifier>; nothing when neither is set.
// Holds settings.json and panic.log.
std::optional<std::filesystem::path> app_config_dir();

// app_config_dir(), created with mode 0700 and every missing parent.
Result<std::filesystem::path> ensure_app_config_dir();

// The user's home text: $HOME, or nothing.
std::optional<std::string> home_dir();

// The user's login shell: $SHELL, else the password entry's shell, else /bin/sh.
std::string user_shell();

}  // namespace kelvo::platform
