// Small text helpers for the replies of tools and of the chat service.
#pragma once
#include <cstddef>
#include <exception>
#include <string>
#include <string_view>

#include "main/text.hpp"

namespace kelvo::ai {

// The first `count` characters (code points, not bytes) of valid UTF-8 text.
std::string first_chars(std::string_view text, size_t count);

// The text in double quotes, with every backslash and double quote inside escaped.
std::string quoted(std::string_view text);

// The JSON reader's own text for a failure, without the library's bracketed code in front.
std::string json_reader_text(const std::exception& e);

}  // namespace kelvo::ai
