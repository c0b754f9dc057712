#include "fsops/files_lower.hpp"

#include <glib.h>

#include <vector>

namespace kelvo {
namespace {

bool is_cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

// Marks, format characters and modifiers count as ignorable by category, plus a fixed set of
// punctuation code points.
bool is_case_ignorable(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_NON_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_FORMAT:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_MODIFIER_SYMBOL: return true;
        default: break;
    }
    switch (c) {
        case '\'': case '.': case ':': case 0x00B7: case 0x0387: case 0x055F: case 0x05F4: case 0x2018:
        case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52: case 0xFE55: case 0xFF07:
        case 0xFF0E: case 0xFF1A: return true;
        default: return false;
    }
}

// Final sigma: preceded by a cased letter and not followed by one (case-ignorable ones skipped).
bool is_final_sigma(const std::vector<gunichar>& cps, size_t i) {
    // The scan moves from k in the direction of step, skipping ignorable characters, and the first
    // other character decides. For "ΑΣ" the sigma follows a cased letter with nothing after it, so
    // it is final; for "ΣΑ" nothing precedes it, so it is not.
    auto cased_after_ignorables = [&](long k, long step) {
        for (; k >= 0 && k < static_cast<long>(cps.size()); k += step) {
            if (is_case_ignorable(cps[k])) continue;
            return is_cased(cps[k]);
        }
        return false;
    };
    // A signed index lets the backward scan start at -1 when the sigma is the first character.
    long at = static_cast<long>(i);
    return cased_after_ignorables(at - 1, -1) && !cased_after_ignorables(at + 1, 1);
}

void append_utf8(std::string& out, gunichar c) {
    // g_unichar_to_utf8 writes at most six bytes, which this buffer holds.
    char buf[6];
    out.append(buf, static_cast<size_t>(g_unichar_to_utf8(c, buf)));
}

}  // namespace

std::string unicode_lower(std::string_view s) {
    // decode, keeping each invalid byte as a raw unit so nothing is lost
    std::vector<gunichar> cps;
    std::vector<int> raw;  // -1 for a decoded character, else the invalid byte
    const char* p = s.data();
    const char* end = s.data() + s.size();
    while (p < end) {
        gunichar c = g_utf8_get_char_validated(p, end - p);
        // Both an invalid sequence and one cut short at the end are taken as a single raw byte,
        // and decoding starts again at the next byte.
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            // The 0 placeholder keeps cps aligned with raw. It is neither cased nor ignorable, so
            // a sigma scan stops there as if at an uncased letter.
            cps.push_back(0);
            raw.push_back(static_cast<unsigned char>(*p));
            ++p;
            continue;
        }
        cps.push_back(c);
        raw.push_back(-1);
        p = g_utf8_next_char(p);
    }
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < cps.size(); ++i) {
        if (raw[i] >= 0) {
            out.push_back(static_cast<char>(raw[i]));
            continue;
        }
        gunichar c = cps[i];
        if (c < 0x80) {
            // Adding 32 maps 'A'..'Z' onto 'a'..'z', and every other ASCII byte is kept.
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else if (c == 0x0130) {  // capital I with dot above: i and a combining dot
            append_utf8(out, 'i');
            append_utf8(out, 0x0307);
        } else if (c == 0x03A3) {
            append_utf8(out, is_final_sigma(cps, i) ? 0x03C2 : 0x03C3);
        } else {
            append_utf8(out, g_unichar_tolower(c));
        }
    }
    return out;
}

}  // namespace kelvo
