#pragma once
#include <string>

namespace kelvo {

// A system error as the user reads it: "{message} (os error {code})".
std::string os_error(int code);
// The same for the current errno.
std::string last_os_error();

}  // namespace kelvo
