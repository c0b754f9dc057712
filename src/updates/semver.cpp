/*
 * Parses semantic version text by hand, with one position index shared across helpers: three
 * dot-separated numbers, an optional "-" pre-release and an optional "+" build part, and nothing
 * after. Each helper moves the position past what it read and returns a text describing the first
 * problem it meets. strip_leading_v prepares manifest versions, and version_differs compares every
 * part.
 */
#include "updates/semver.hpp"

#include <cctype>

namespace kelvo::updates {
namespace {

bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Quotes a character for error texts, escaping a single quote.
std::string describe(char c) { return c == '\'' ? "'\\''" : std::string("'") + c + "'"; }

// One numeric part; `pos` moves past it.
Result<uint64_t> number(const std::string& s, size_t& pos, const char* what) {
    std::string where = std::string(what) + " version number";
    if (pos >= s.size()) return err("unexpected end of input while parsing " + where);
    if (!std::isdigit(static_cast<unsigned char>(s[pos])))
        return err("unexpected character " + describe(s[pos]) + " while parsing " + where);
    // A zero followed by another digit is rejected, so "01" fails while "0" and "10" pass.
    if (s[pos] == '0' && pos + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[pos + 1])))
        return err("invalid leading zero in " + where);
    uint64_t v = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) {
        uint64_t d = static_cast<uint64_t>(s[pos] - '0');
        // v * 10 + d must stay within 64 bits, checked before multiplying.
        if (v > (UINT64_MAX - d) / 10) return err("value of " + where + " exceeds u64::MAX");
        v = v * 10 + d;
        ++pos;
    }
    return v;
}

// Dot-separated identifiers up to `stop` (or the end); numeric ones in a pre-release may not
// have leading zeros.
Result<std::string> identifiers(const std::string& s, size_t& pos, bool pre) {
    std::string where = pre ? "pre-release identifier" : "build metadata";
    size_t start = pos;
    size_t seg = pos;
    for (;; ++pos) {
        // In a pre-release a "+" also ends the list, leaving the position on it for the build
        // part.
        bool end = pos == s.size() || s[pos] == '.' || (pre && s[pos] == '+');
        if (end) {
            // Empty segments fail, as in "1.0.0-a..b" or a "-" with nothing after it.
            if (pos == seg) return err("empty identifier segment in " + where);
            std::string part = s.substr(seg, pos - seg);
            bool numeric = part.find_first_not_of("0123456789") == std::string::npos;
            // Only all-digit pre-release segments are checked: "alpha.01" fails, while "01a" and
            // build metadata "001" pass.
            if (pre && numeric && part.size() > 1 && part[0] == '0')
                return err("invalid leading zero in " + where);
            if (pos == s.size() || s[pos] != '.') break;
            seg = pos + 1;
            continue;
        }
        if (!is_ident_char(s[pos])) return err("unexpected character " + describe(s[pos]) + " while parsing " + where);
    }
    // The returned text spans all segments, without the leading "-" or "+".
    return s.substr(start, pos - start);
}

}  // namespace

Result<SemVer> parse_semver(const std::string& text) {
    if (text.empty()) return err("empty string, expected a semver version");
    SemVer v;
    size_t pos = 0;
    const char* names[3] = {"major", "minor", "patch"};
    uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        auto n = number(text, pos, names[i]);
        if (!n) return err(n.error());
        *parts[i] = *n;
        if (i < 2) {
            // End of input after major or minor names the next part, so "1.2" fails while parsing
            // the patch version number.
            if (pos >= text.size()) return err(std::string("unexpected end of input while parsing ") + names[i + 1] + " version number");
            if (text[pos] != '.')
                return err("unexpected character " + describe(text[pos]) + " after " + names[i] + " version number");
            ++pos;
        }
    }
    if (pos < text.size() && text[pos] == '-') {
        ++pos;
        auto pre = identifiers(text, pos, true);
        if (!pre) return err(pre.error());
        v.pre = *pre;
    }
    if (pos < text.size() && text[pos] == '+') {
        ++pos;
        auto build = identifiers(text, pos, false);
        if (!build) return err(build.error());
        v.build = *build;
    }
    // Anything left over, such as a space or a second "+", is reported after the patch number.
    if (pos < text.size()) return err("unexpected character " + describe(text[pos]) + " after patch version number");
    return v;
}

std::string strip_leading_v(const std::string& text) {
    // Text made only of "v" characters gives an empty string, which parse_semver rejects.
    size_t i = text.find_first_not_of('v');
    return i == std::string::npos ? std::string() : text.substr(i);
}

// A difference in any part counts, build metadata included, and no ordering is implied, so a lower
// release also differs.
bool version_differs(const SemVer& running, const SemVer& release) {
    return running.major != release.major || running.minor != release.minor || running.patch != release.patch ||
           running.pre != release.pre || running.build != release.build;
}

}  // namespace kelvo::updates
