// Strict standard base64 (RFC 4648 alphabet, "=" padding required, no blanks, zero trailing bits).
#pragma once
#include <string>

#include "main/result.hpp"

namespace kelvo::updates {

// The decoded bytes, or the decoder's text: "Invalid symbol {}, offset {}.", "Invalid input
// length: {}", "Invalid last symbol {}, offset {}." or "Invalid padding".
Result<std::string> base64_decode(const std::string& text);

}  // namespace kelvo::updates
