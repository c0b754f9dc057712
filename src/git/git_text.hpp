// Small text helpers for reading git's output.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/text.hpp"

namespace kelvo::git {

// Reads an unsigned 32-bit decimal with one optional leading "+"; anything else (empty, other
// characters, too large) gives 0.
uint32_t parse_u32(std::string_view text);

// Cuts at every occurrence of `sep` into at most `n` pieces; the last piece keeps the rest.
std::vector<std::string_view> split_n(std::string_view text, char sep, size_t n);

// Cuts at every occurrence of `sep`; the piece after the last one is kept even when empty.
std::vector<std::string_view> split_all(std::string_view text, char sep);
inline std::vector<std::string_view> split_nul(std::string_view bytes) { return split_all(bytes, '\0'); }

// Unicode lower case of a UTF-8 text, for ordering paths the way a person reads them.
std::string lower_case(std::string_view text);

// The arguments joined with single blanks.
std::string join_args(const std::vector<std::string>& args);

}  // namespace kelvo::git
