/*
 * Byte-level text helpers: they cut UTF-8 text by counting code points through their lead bytes,
 * escape quotes and backslashes, and strip the JSON library's bracketed tag from an exception
 * message.
 */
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
    // Continuation bytes (10xxxxxx) and invalid lead bytes land here.
    return 1;
}

}  // namespace

// Steps one sequence per character. For "héllo" with count 2, h adds 1 and the lead byte of é adds
// 2, so the first 3 bytes, "hé", are kept. The min keeps a sequence cut off at the end from
// reaching past the text.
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
    // A message such as "[json.exception.parse_error.101] parse error..." loses everything up to
    // and including "] ".
    if (text.rfind("[json.exception.", 0) == 0) {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

}  // namespace kelvo::ai
