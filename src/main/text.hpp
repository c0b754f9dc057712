// UTF-8 helpers for text that comes from disk or from other programs.
#pragma once
#include <string>
#include <string_view>

namespace kelvo {

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Valid UTF-8 text without the Unicode white space (line breaks included) at both ends.
std::string trim_white_space(std::string_view text);

}  // namespace kelvo
