/*
 * Parses absolute URL strings into Url parts and serialises them back. parse_url trims the input
 * and lowers the scheme. For http, https, ws, wss and ftp it splits the authority into user info,
 * host and port; parse_host canonicalises IPv6 literals, lowers and checks domain names, and
 * rewrites hosts ending in a number as dotted IPv4. The path has backslashes turned into slashes,
 * is percent-encoded, and has its dot segments removed. Other schemes keep their text after the
 * colon as an encoded path. href and href_without_credentials rebuild the string from the stored
 * parts.
 */
#include "updates/url.hpp"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <vector>

namespace kelvo::updates {
namespace {

// Sets default_port only for a listed scheme. Otherwise it leaves the caller's 0 in place.
bool is_special(const std::string& scheme, unsigned& default_port) {
    static const struct {
        const char* name;
        unsigned port;
    } known[] = {{"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}, {"ftp", 21}};
    for (const auto& k : known)
        if (scheme == k.name) {
            default_port = k.port;
            return true;
        }
    return false;
}

}  // namespace

std::string percent_encode(const std::string& s, const char* extra) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        // Bytes are read as unsigned, so every byte from 0x80 is encoded. For example, "+" with
        // extra "+" becomes %2B.
        if (c < 0x20 || c >= 0x7F || std::strchr(extra, c)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// Code-point sets the standard encodes in each part (besides C0 controls and non-ASCII).
const char* kPathSet = " \"#<>?`{}";
const char* kQuerySet = " \"#<>'";
const char* kFragmentSet = " \"<>`";
const char* kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

// Reads one dotted part as decimal, 0x hex or leading-zero octal: "0x7f" gives 127, "010" gives 8,
// and a bare "0x" gives 0. The running value is capped just above any 32-bit address, so a long
// digit run fails instead of wrapping.
std::optional<uint64_t> ipv4_number(std::string part) {
    int base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part = part.substr(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        base = 8;
        part = part.substr(1);
    }
    if (part.empty()) return 0;
    uint64_t v = 0;
    for (char c : part) {
        int d;
        if (std::isdigit(static_cast<unsigned char>(c))) d = c - '0';
        else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c))) d = std::tolower(c) - 'a' + 10;
        else return std::nullopt;
        // Rejects digits outside the base, such as 8 or 9 in an octal part.
        if (d >= base) return std::nullopt;
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFull * 256) return std::nullopt;
    }
    return v;
}

// Always returns at least one part; splitting "a..b" on '.' gives "a", "", "b".
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        parts.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return parts;
        start = p + 1;
    }
}

// Whether the host's last label makes it an IPv4 address (all digits, or a 0x number).
bool ends_in_number(const std::string& host) {
    auto labels = split(host, '.');
    // One trailing dot is ignored, so "1.2.3.4." still counts as numeric.
    if (labels.size() > 1 && labels.back().empty()) labels.pop_back();
    const std::string& last = labels.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string::npos) return true;
    // Besides all-digit labels, only a hex label with its 0x prefix counts.
    return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X');
}

Result<std::string> parse_ipv4(const std::string& host) {
    auto parts = split(host, '.');
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    if (parts.size() > 4) return err("invalid IPv4 address");
    std::vector<uint64_t> nums;
    for (const auto& p : parts) {
        // An empty part, as in "1..2", fails the whole address.
        auto n = p.empty() ? std::nullopt : ipv4_number(p);
        if (!n) return err("invalid IPv4 address");
        nums.push_back(*n);
    }
    // Every part but the last must fit in one byte; the last part fills all remaining bytes.
    for (size_t i = 0; i + 1 < nums.size(); ++i)
        if (nums[i] > 255) return err("invalid IPv4 address");
    // With n parts the last may use 5 - n bytes: a single part may go up to 2^32 - 1, while four
    // parts leave at most 255 for the last.
    uint64_t limit = 1ull << (8 * (5 - nums.size()));
    if (nums.back() >= limit) return err("invalid IPv4 address");
    uint64_t addr = nums.back();
    for (size_t i = 0; i + 1 < nums.size(); ++i) addr += nums[i] << (8 * (3 - i));
    return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
           std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

Result<std::string> parse_host(const std::string& raw) {
    if (raw.empty()) return err("empty host");
    if (raw[0] == '[') {
        if (raw.back() != ']') return err("invalid IPv6 address");
        std::string inside = raw.substr(1, raw.size() - 2);
        unsigned char buf[16];
        char text[INET6_ADDRSTRLEN];
        // The round trip through inet_pton and inet_ntop yields the system's canonical IPv6 text.
        if (inet_pton(AF_INET6, inside.c_str(), buf) != 1 || !inet_ntop(AF_INET6, buf, text, sizeof text))
            return err("invalid IPv6 address");
        return "[" + std::string(text) + "]";
    }
    // Decoding comes first, so encoded forbidden characters are still caught below. Lower-casing
    // happens before the IPv4 test, so an "0X" prefix is seen as "0x".
    std::string host = percent_decode(raw);
    for (unsigned char c : host)
        if (c >= 0x80) return err("invalid international domain name");
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c)) return err("invalid domain character");
    // Checked again because decoding can only shrink the text, never grow it.
    if (host.empty()) return err("empty host");
    if (ends_in_number(host)) return parse_ipv4(host);
    return host;
}

// Removes "." and ".." segments; a trailing dot segment leaves an empty last segment.
std::string normalise_path(const std::string& path) {
    std::vector<std::string> out;
    // The body always starts with '/', which is dropped before splitting. A final "." or ".."
    // leaves an empty last segment, so "/a/b/../c" gives "/a/c" and "/a/b/.." gives "/a/".
    auto segs = split(path.substr(1), '/');
    for (size_t i = 0; i < segs.size(); ++i) {
        std::string lower = segs[i];
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        bool last = i + 1 == segs.size();
        // Dot segments match case-insensitively, spelled with '.' or '%2e'. A ".." at the root has
        // nothing to remove.
        if (lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e") {
            if (!out.empty()) out.pop_back();
            if (last) out.push_back("");
        } else if (lower == "." || lower == "%2e") {
            if (last) out.push_back("");
        } else {
            out.push_back(segs[i]);
        }
    }
    std::string r;
    for (const auto& s : out) r += "/" + s;
    return r.empty() ? "/" : r;
}

}  // namespace

std::string percent_decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits after it is copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Result<Url> parse_url(const std::string& input) {
    // the standard drops surrounding C0 controls and blanks, and every tab and line break
    size_t b = 0, e = input.size();
    while (b < e && static_cast<unsigned char>(input[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(input[e - 1]) <= 0x20) --e;
    std::string s;
    for (size_t i = b; i < e; ++i)
        if (input[i] != '\t' && input[i] != '\n' && input[i] != '\r') s += input[i];

    Url u;
    size_t colon = s.find(':');
    // The scheme must start with a letter and contain only letters, digits, '+', '-' or '.' before
    // the first ':'. Anything else counts as relative and fails, since there is no base to resolve
    // it against.
    bool scheme_ok = colon != std::string::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(s[0]));
    for (size_t i = 1; scheme_ok && i < colon; ++i)
        if (!std::isalnum(static_cast<unsigned char>(s[i])) && !std::strchr("+-.", s[i])) scheme_ok = false;
    if (!scheme_ok) return err("relative URL without a base");
    u.scheme = s.substr(0, colon);
    for (auto& c : u.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string rest = s.substr(colon + 1);
    unsigned default_port = 0;
    u.special = is_special(u.scheme, default_port);

    // The fragment is cut off first, so a '?' inside the fragment stays in the fragment.
    auto take_tail = [&](std::string& body) {
        if (auto h = body.find('#'); h != std::string::npos) {
            u.fragment = percent_encode(body.substr(h + 1), kFragmentSet);
            body.resize(h);
        }
        if (auto q = body.find('?'); q != std::string::npos) {
            u.query = percent_encode(body.substr(q + 1), u.special ? kQuerySet : " \"#<>");
            body.resize(q);
        }
    };

    if (!u.special) {
        // other schemes: kept as written (an update endpoint must be https anyway)
        take_tail(rest);
        u.path = percent_encode(rest, " \"<>`");
        return u;
    }
    // Any run of slashes or backslashes is skipped, so "https:h" and "https:\\h" reach the same
    // host.
    size_t p = 0;
    while (p < rest.size() && (rest[p] == '/' || rest[p] == '\\')) ++p;
    size_t auth_end = rest.find_first_of("/\\?#", p);
    std::string authority = rest.substr(p, auth_end == std::string::npos ? std::string::npos : auth_end - p);
    std::string body = auth_end == std::string::npos ? std::string() : rest.substr(auth_end);

    // The last '@' separates user info from the host, so an '@' inside the password stays in the
    // user info.
    if (auto at = authority.rfind('@'); at != std::string::npos) {
        std::string info = authority.substr(0, at);
        authority = authority.substr(at + 1);
        auto c = info.find(':');
        u.username = percent_encode(info.substr(0, c), kUserinfoSet);
        if (c != std::string::npos) u.password = percent_encode(info.substr(c + 1), kUserinfoSet);
    }
    std::string host_text = authority;
    size_t close = authority.rfind(']');
    size_t port_colon = authority.rfind(':');
    // A colon marks a port only when it comes after any ']', so an IPv6 literal's colons are never
    // read as one.
    if (port_colon != std::string::npos && (close == std::string::npos || port_colon > close)) {
        std::string port = authority.substr(port_colon + 1);
        host_text = authority.substr(0, port_colon);
        if (!port.empty()) {
            if (port.find_first_not_of("0123456789") != std::string::npos) return err("invalid port number");
            unsigned long v = 0;
            for (char c : port) {
                v = v * 10 + static_cast<unsigned long>(c - '0');
                // Checked digit by digit, so a long number fails before it can overflow. On https,
                // ":8080" is kept while ":443" is dropped as the default.
                if (v > 65535) return err("invalid port number");
            }
            if (v != default_port) u.port = static_cast<unsigned>(v);
        }
    }
    auto host = parse_host(host_text);
    if (!host) return err(host.error());
    u.host = *host;

    take_tail(body);
    // In special URLs backslashes count as path separators.
    for (auto& c : body)
        if (c == '\\') c = '/';
    if (body.empty() || body[0] != '/') body = "/" + body;
    // Encoding happens before dot-segment removal, which is why normalise_path also matches the
    // '%2e' forms.
    u.path = normalise_path(percent_encode(body, kPathSet));
    return u;
}

std::string Url::href_without_credentials() const {
    if (!special) {
        std::string s = scheme + ":" + path;
        if (query) s += "?" + *query;
        if (fragment) s += "#" + *fragment;
        return s;
    }
    std::string s = scheme + "://" + host;
    if (port) s += ":" + std::to_string(*port);
    s += path;
    if (query) s += "?" + *query;
    if (fragment) s += "#" + *fragment;
    return s;
}

std::string Url::href() const {
    // Non-special URLs never carry credentials, because parse_url does not fill them for such
    // URLs.
    if (!special || (username.empty() && password.empty())) return href_without_credentials();
    std::string info = username;
    if (!password.empty()) info += ":" + password;
    std::string plain = href_without_credentials();
    return plain.insert(scheme.size() + 3, info + "@");
}

}  // namespace kelvo::updates
