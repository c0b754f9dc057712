#pragma once
#include <string>

#include "main/json.hpp"

namespace kelvo {

// The built-in commit-message instructions (1,512 bytes, no final line feed).
const std::string& default_commit_instructions();
Json app_info();
void install_builtin_commands();

}  // namespace kelvo
