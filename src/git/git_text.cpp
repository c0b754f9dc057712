/*
 * Splits, parses, lower-cases and joins the text of git's output; the splitters return views into
 * the caller's text, which must outlive them.
 */
#include "git/git_text.hpp"

#include <glib.h>

namespace kelvo::git {
uint32_t parse_u32(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    // More than ten digits always exceeds 32 bits, and ten fit the 64-bit accumulator, so the
    // check after the loop catches the rest: "4294967296" gives 0.
    if (s.empty() || s.size() > 10) return 0;
    uint64_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(c - '0');
    }
    return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
}

std::vector<std::string_view> split_n(std::string_view s, char sep, size_t n) {
    std::vector<std::string_view> out;
    // Stops one cut early so the last piece keeps the rest: split_n("a b c", ' ', 2) gives "a" and
    // "b c"; n of 0 still yields one piece.
    while (out.size() + 1 < n) {
        auto p = s.find(sep);
        if (p == std::string_view::npos) break;
        out.push_back(s.substr(0, p));
        s.remove_prefix(p + 1);
    }
    out.push_back(s);
    return out;
}

std::vector<std::string_view> split_all(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (;;) {
        auto p = s.find(sep, start);
        // An empty text gives one empty piece, and a trailing separator gives an empty last piece.
        out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
        if (p == std::string_view::npos) return out;
        start = p + 1;
    }
}

std::string lower_case(std::string_view s) {
    bool ascii = true;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(s);
        for (auto& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // full Unicode lower casing (special cases such as final sigma included)
    gchar* lowered = g_utf8_strdown(s.data(), static_cast<gssize>(s.size()));
    std::string out = lowered ? lowered : std::string(s);
    g_free(lowered);
    return out;
}

std::string join_args(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

}  // namespace kelvo::git
