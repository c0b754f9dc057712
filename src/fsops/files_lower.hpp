// Lower-casing names the way the explorer sorts them and the way a rename tells a change of
// letter case: the full Unicode lower-case mapping, the same in every locale.
#pragma once
#include <string>
#include <string_view>

namespace kelvo {

// Invalid UTF-8 sequences are kept as they are.
std::string unicode_lower(std::string_view utf8);

}  // namespace kelvo
