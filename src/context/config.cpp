/*
 * Assembles the build-time configuration records: the base security policy, the main window and
 * the updater settings for AppConfig, and a PackageInfo. The PackageInfo version is parsed from
 * the configured version text by a small semantic-version parser. That parser splits off build
 * metadata at the first '+', then the pre-release part at the first '-', and requires exactly
 * three numeric core fields.
 */
#include "context/config.hpp"

#include <cctype>

#include "context/app_config.hpp"
#include "main/panic.hpp"

namespace kelvo::config {

std::string content_security_policy() {
    return std::string(
               "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
               "blob:; font-src 'self' data:; worker-src 'self' blob:; connect-src 'self' ipc: ") +
           kAppOrigin;
}

Json UpdaterConfig::to_json() const {
    Json j;
    j["pubkey"] = pubkey;
    j["requireSignedVersion"] = require_signed_version;
    // With the defaults this serialises as {"windows":{"installMode":"passive"}} next to the key
    // and the signing flag.
    j["windows"] = Json{{"installMode", windows_install_mode}};
    return j;
}

AppConfig make_app_config() {
    AppConfig c;
    c.product_name = kProductName;
    c.version = kVersion;
    c.identifier = kIdentifier;
    WindowConfig w;
    w.label = "main";
    w.title = "Kelvo IDE";
    w.url = "index.html";
    w.width = 1380;
    w.height = 880;
    w.min_width = 900;
    w.min_height = 560;
    w.title_bar_style = "overlay";
    w.hidden_title = true;
    w.traffic_light_position = Position{16, 19};
    c.windows.push_back(w);
    c.csp = content_security_policy();
    c.capabilities = {"default"};
    c.with_global_api = true;
    c.frontend_dist = "../ui";
    c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.png", "icons/icon.icns"};
    // The updater settings are stored as a JSON object under the "updater" key of plugins.
    c.plugins["updater"] = UpdaterConfig{kUpdaterPublicKey, true, "passive"}.to_json();
    return c;
}

namespace {

// A numeric identifier: digits, no leading zero unless it is "0".
std::optional<uint64_t> number(const std::string& s) {
    // A limit of 19 digits keeps the value below 10^19, which fits in 64 bits, so the loop cannot
    // overflow. "" and "007" are rejected, and "0" passes.
    if (s.empty() || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    return v;
}

bool identifiers_ok(const std::string& s, bool numeric_rule) {
    if (s.empty()) return false;
    size_t start = 0;
    for (;;) {
        size_t dot = s.find('.', start);
        std::string part = s.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // An empty part, caused by a leading, trailing or doubled dot, fails. So does any
        // character other than letters, digits and '-'.
        if (part.empty()) return false;
        bool all_digits = true;
        for (char c : part) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
            if (!std::isdigit(static_cast<unsigned char>(c))) all_digits = false;
        }
        // Only the pre-release rule rejects all-digit parts with a leading zero: "rc.01" fails as
        // a pre-release but is accepted as build metadata.
        if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

std::optional<SemVer> SemVer::parse(const std::string& text) {
    SemVer v;
    std::string core = text;
    // Build metadata is split off first, so a '-' after '+' belongs to it: "1.0.0+a-b" has no
    // pre-release.
    if (auto plus = core.find('+'); plus != std::string::npos) {
        v.build = core.substr(plus + 1);
        if (!identifiers_ok(v.build, false)) return std::nullopt;
        core.resize(plus);
    }
    if (auto dash = core.find('-'); dash != std::string::npos) {
        v.pre = core.substr(dash + 1);
        if (!identifiers_ok(v.pre, true)) return std::nullopt;
        core.resize(dash);
    }
    // For "0.1.0-build.35": pre becomes "build.35", core becomes "0.1.0", and the dots at 1 and 3
    // give major 0, minor 1 and patch 0. A missing or fourth field fails.
    size_t a = core.find('.'), b = a == std::string::npos ? a : core.find('.', a + 1);
    if (b == std::string::npos || core.find('.', b + 1) != std::string::npos) return std::nullopt;
    auto ma = number(core.substr(0, a)), mi = number(core.substr(a + 1, b - a - 1)), pa = number(core.substr(b + 1));
    if (!ma || !mi || !pa) return std::nullopt;
    v.major = *ma;
    v.minor = *mi;
    v.patch = *pa;
    return v;
}

// For any value parse accepts, this rebuilds the same text, because leading zeros and empty pre or
// build parts are rejected there.
std::string SemVer::text() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

PackageInfo make_package_info() {
    // A malformed version is found only at run time and surfaces as a panic; the authors field is
    // left empty.
    auto version = SemVer::parse(kVersion);
    if (!version) panic("called `Result::unwrap()` on an `Err` value");
    return {kProductName, *version, "", kDescription, kPackageName};
}

}  // namespace kelvo::config
