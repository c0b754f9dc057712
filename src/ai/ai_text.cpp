#include "ai/ai_text.hpp"

#include <algorithm>

namespace kelvo::ai {
namespace {

// Length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
size_t sequence_length(unsigned char b) {
    if (b < 0x80) return 1;
    if ((b & 0xE0) == 0xC0) return 2;
    if ((b & 0xF0) == 0xE0) return 3;
    if ((b & 0xF8) == 0xF0) return 4;
    return 1;
}

char32_t decode_at(std::string_view s, size_t i, size_t len) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    switch (len) {
        case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4:
            return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
        default: return b(0);
    }
}

bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

std::string trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
        if (begin + len > text.size() || !is_white(decode_at(text, begin, len))) break;
        begin += len;
    }
    size_t end = text.size();
    while (end > begin) {
        size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        size_t len = end - start;
        if (sequence_length(static_cast<unsigned char>(text[start])) != len || !is_white(decode_at(text, start, len)))
            break;
        end = start;
    }
    return std::string(text.substr(begin, end - begin));
}

std::string first_chars(std::string_view text, size_t count) {
    size_t i = 0;
    for (size_t n = 0; n < count && i < text.size(); ++n) {
        i += sequence_length(static_cast<unsigned char>(text[i]));
    }
    return std::string(text.substr(0, std::min(i, text.size())));
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string json_reader_text(const std::exception& e) {
    std::string text = e.what();
    if (text.rfind("[json.exception.", 0) == 0) {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

}  // namespace kelvo::ai
