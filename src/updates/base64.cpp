/*
 * Decodes standard base64 strictly: trailing "=" signs are counted and set aside, every other
 * symbol must be in the alphabet, the data length must be able to end on whole bytes, and the
 * padding must be exactly what that length needs. Only then are symbols decoded, and the bits left
 * over in the final symbol must be zero.
 */
#include "updates/base64.hpp"

namespace kelvo::updates {
namespace {

// Maps a symbol to its 6-bit value, or -1 for anything outside the alphabet, including "=" inside
// the data.
int value_of(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::string symbol_error(const char* what, unsigned char c, size_t offset) {
    return std::string(what) + std::to_string(c) + ", offset " + std::to_string(offset) + ".";
}

}  // namespace

Result<std::string> base64_decode(const std::string& text) {
    size_t data_len = text.size();
    while (data_len > 0 && text[data_len - 1] == '=') --data_len;
    size_t pads = text.size() - data_len;
    for (size_t i = 0; i < data_len; ++i) {
        if (value_of(static_cast<unsigned char>(text[i])) < 0)
            return err(symbol_error("Invalid symbol ", static_cast<unsigned char>(text[i]), i));
    }
    // A lone symbol after a full group carries only 6 bits, too few for a byte, so 5 or 9 data
    // symbols fail here.
    if (data_len % 4 == 1) return err("Invalid input length: " + std::to_string(text.size()));
    // Example: 6 data symbols give (4 - 2) % 4 = 2 pads needed, and 8 give 0.
    size_t needed = (4 - data_len % 4) % 4;
    if (pads != needed) return err("Invalid padding");

    std::string out;
    out.reserve(data_len * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    // Each symbol adds 6 bits, and whenever 8 are held the top byte is emitted, so 4 symbols yield
    // 3 bytes.
    for (size_t i = 0; i < data_len; ++i) {
        acc = (acc << 6) | static_cast<uint32_t>(value_of(static_cast<unsigned char>(text[i])));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // the bits left over in the last symbol must be zero, so each text has one decoding
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
        return err(symbol_error("Invalid last symbol ", static_cast<unsigned char>(text[data_len - 1]), data_len - 1));
    return out;
}

}  // namespace kelvo::updates
