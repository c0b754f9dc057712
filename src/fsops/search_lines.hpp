// Lines of a text as search and replace see them: cut after every LF, the content without the
// LF and one CR right before it, numbered from 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "fsops/search_matcher.hpp"

namespace kelvo {

inline constexpr size_t HIT_TEXT_CHARS = 240;

// A line as a hit shows it: white space trimmed at both ends, cut to HIT_TEXT_CHARS characters.
std::string hit_text(std::string_view content);

// Calls `on_line(number, content)` for each line the matcher matches, in order, until it
// answers false. Tests the text as a whole before looking at single lines.
void for_each_matching_line(std::string_view text, const Matcher& matcher,
                            const std::function<bool(uint32_t, std::string_view)>& on_line);

}  // namespace kelvo
