#include "fsops/search_lines.hpp"

#include <string.h>

#include <algorithm>

namespace kelvo {
namespace {

// The code point at s[i] and its length in bytes (the text is valid UTF-8).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) return len = 1, c;
    int n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    if (i + n > s.size()) return len = 1, c;
    char32_t cp = c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    len = n;
    return cp;
}

// The Unicode White_Space property.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::string hit_text(std::string_view s) {
    size_t b = 0, len = 0;
    while (b < s.size() && is_white(decode_at(s, b, len))) b += len;
    size_t e = s.size();
    while (e > b) {
        size_t p = e - 1;
        while (p > b && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
        if (!is_white(decode_at(s, p, len))) break;
        e = p;
    }
    s = s.substr(b, e - b);
    size_t chars = 0, i = 0;
    while (i < s.size() && chars < HIT_TEXT_CHARS) {
        decode_at(s, i, len);
        i += len;
        ++chars;
    }
    return std::string(s.substr(0, i));
}

void for_each_matching_line(std::string_view text, const Matcher& matcher,
                            const std::function<bool(uint32_t, std::string_view)>& on_line) {
    const char* base = text.data();
    size_t n = text.size();
    size_t pos = 0;       // start of the next line not yet looked at
    uint32_t line = 1;    // its number
    const Matcher::Scan scan = matcher.scan_for(text);
    while (pos < n) {
        size_t c = matcher.candidate(text, pos, scan);
        if (c == std::string_view::npos || c >= n) return;
        // the start of the line holding c, and how many lines were passed over
        size_t start = pos;
        if (c > pos) {
            const void* last = ::memrchr(base + pos, '\n', c - pos);
            if (last) {
                start = static_cast<size_t>(static_cast<const char*>(last) - base) + 1;
                line += static_cast<uint32_t>(std::count(base + pos, base + start, '\n'));
            }
        }
        const void* lf = ::memchr(base + c, '\n', n - c);
        size_t end = lf ? static_cast<size_t>(static_cast<const char*>(lf) - base) : n;
        // the CR before the LF is not content; at the very end of the text there is no LF
        std::string_view content = text.substr(start, end - start);
        if (lf && !content.empty() && content.back() == '\r') content.remove_suffix(1);
        if (matcher.line_matches(content) && !on_line(line, content)) return;
        if (!lf) return;
        pos = end + 1;
        ++line;
    }
}

}  // namespace kelvo
