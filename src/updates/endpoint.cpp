/*
 * Builds the update address from KELVO_UPDATES_URL or the built-in base. Trailing slashes are
 * removed, then the application segment and the placeholder path are appended, plus a build query
 * when the build number parses. The finished text is parsed as a URL.
 */
#include "updates/endpoint.hpp"

#include <cctype>
#include <cstdlib>

#include "main/text.hpp"

namespace kelvo::updates {

std::optional<uint64_t> parse_build_number(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    if (b < e && text[b] == '+') ++b;
    if (b == e) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = b; i < e; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
        uint64_t d = static_cast<uint64_t>(text[i] - '0');
        // Overflow guard: with d the next digit, v * 10 + d fits in 64 bits only when v <=
        // (UINT64_MAX - d) / 10.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::string endpoint_text(std::string base, const std::string& build_number) {
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string text = base + "/api/updates/" + "kelvo-ide" + "/{{target}}/{{arch}}/{{current_version}}";
    // A build number that does not parse drops the query instead of failing, while " +35 " becomes
    // "?build=35".
    if (auto n = parse_build_number(build_number)) text += "?build=" + std::to_string(*n);
    return text;
}

Result<Url> update_endpoint() {
    const char* env = std::getenv("KELVO_UPDATES_URL");
    // a value that is not valid text is dropped, like an unset one
    std::string base = env && is_valid_utf8(env) ? std::string(env) : std::string(kDefaultUpdateBase);
    std::string text = endpoint_text(base, kBuildNumber);
    auto url = parse_url(text);
    if (!url) return err("bad update URL " + text + ": " + url.error());
    return url;
}

}  // namespace kelvo::updates
