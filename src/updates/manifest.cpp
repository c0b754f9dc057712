/*
 * Turns a parsed JSON release description into an UpdateManifest and picks this build's download
 * entry. read_manifest requires a version, taken from "version" or else "name". It checks the
 * optional notes and an optional pub_date, which must be a valid timestamp. It then takes either a
 * platforms map of url and signature entries or a top-level url and signature. choose_entry
 * returns the single entry when there is one, otherwise the first key in the given order that the
 * map contains.
 */
#include "updates/manifest.hpp"

#include <cctype>

#include "main/args.hpp"
#include "updates/url.hpp"

namespace kelvo::updates {
namespace {

Error invalid_type(const Json& v, const char* expected) {
    return err("invalid type: " + describe_json(v) + ", expected " + expected);
}

Result<std::string> string_field(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

// A download address must be an absolute URL.
Result<std::string> url_field(const Json& v) {
    auto s = string_field(v);
    if (!s) return s;
    // The parsed address's href is stored, not the raw text.
    auto u = parse_url(*s);
    if (!u) return err(u.error());
    return u->href();
}

Result<PlatformEntry> read_entry(const Json& v) {
    if (!v.is_object()) return invalid_type(v, "struct PlatformEntry");
    auto url = v.find("url");
    if (url == v.end()) return err("missing field `url`");
    auto u = url_field(*url);
    if (!u) return err(u.error());
    auto sig = v.find("signature");
    if (sig == v.end()) return err("missing field `signature`");
    auto s = string_field(*sig);
    if (!s) return err(s.error());
    return PlatformEntry{*u, *s};
}

// True only when the n characters from at are all digits; false if they would run past the end.
bool digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size()) return false;
    for (size_t i = at; i < at + n; ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

// Called only on ranges already checked as digits, so stoi sees digits only.
int num(const std::string& s, size_t at, size_t n) { return std::stoi(s.substr(at, n)); }

}  // namespace

// The date and time sit at fixed offsets 0 to 18, followed by an optional fraction and a zone.
// Each failure returns one of the reason texts below or "trailing input".
std::optional<std::string> rfc3339_error(const std::string& s) {
    // YYYY-MM-DD(T|t| )HH:MM:SS(.frac)?(Z|z|(+|-)HH:MM)
    const char* premature = "premature end of input";
    const char* invalid = "input contains invalid characters";
    const char* range = "a component is out of range";
    auto expect = [&](size_t at, char c) -> std::optional<std::string> {
        if (at >= s.size()) return premature;
        if (s[at] != c) return invalid;
        return std::nullopt;
    };
    auto field = [&](size_t at, size_t n) -> std::optional<std::string> {
        // A short field is premature when everything left is digits ("202" for the year) and
        // invalid when a non-digit already appears ("20x").
        if (at + n > s.size()) return s.size() <= at || digits(s, at, s.size() - at) ? premature : invalid;
        if (!digits(s, at, n)) return invalid;
        return std::nullopt;
    };
    struct Part {
        size_t at, n;
        char sep;
    };
    // Offset and width of each field and the separator after it; 0 means none follows.
    static const Part date[] = {{0, 4, '-'}, {5, 2, '-'}, {8, 2, 0}};
    static const Part time[] = {{11, 2, ':'}, {14, 2, ':'}, {17, 2, 0}};
    for (const auto& p : date) {
        if (auto e = field(p.at, p.n)) return e;
        if (p.sep)
            if (auto e = expect(p.at + p.n, p.sep)) return e;
    }
    // Position 10 separates date from time, and only "T", "t" or a space is accepted there.
    if (s.size() <= 10) return premature;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return invalid;
    for (const auto& p : time) {
        if (auto e = field(p.at, p.n)) return e;
        if (p.sep)
            if (auto e = expect(p.at + p.n, p.sep)) return e;
    }
    int year = num(s, 0, 4), month = num(s, 5, 2), day = num(s, 8, 2);
    int hour = num(s, 11, 2), minute = num(s, 14, 2), second = num(s, 17, 2);
    // February allows 29 in this table, and the leap test below rejects the 29th in other years:
    // 1900 is not leap (divisible by 100), but 2000 is.
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // Seconds up to 60 pass, which admits a leap second.
    if (month < 1 || month > 12 || day < 1 || day > days[month - 1] || (month == 2 && day == 29 && !leap) ||
        hour > 23 || minute > 59 || second > 60)
        return range;
    size_t p = 19;
    // A fraction needs at least one digit; "." followed by the end is premature, and "." followed
    // by anything else is invalid.
    if (p < s.size() && s[p] == '.') {
        size_t start = ++p;
        while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) ++p;
        if (p == start) return p >= s.size() ? premature : invalid;
    }
    if (p >= s.size()) return premature;
    if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
    } else if (s[p] == '+' || s[p] == '-') {
        // An offset is a sign then HH:MM with hours up to 23 and minutes up to 59, such as
        // "+05:30", six characters in all.
        if (auto e = field(p + 1, 2)) return e;
        if (auto e = expect(p + 3, ':')) return e;
        if (auto e = field(p + 4, 2)) return e;
        if (num(s, p + 1, 2) > 23 || num(s, p + 4, 2) > 59) return range;
        p += 6;
    } else {
        return invalid;
    }
    if (p != s.size()) return "trailing input";
    return std::nullopt;
}

Result<UpdateManifest> read_manifest(const Json& v) {
    if (!v.is_object()) return invalid_type(v, "struct RemoteRelease");
    UpdateManifest m;
    auto ver = v.find("version");
    // "name" is used only when "version" is absent.
    if (ver == v.end()) ver = v.find("name");
    if (ver == v.end()) return err("missing field `version`");
    auto ver_text = string_field(*ver);
    if (!ver_text) return err(ver_text.error());
    // Every leading "v" is dropped before parsing, so "v1.2.3" and "vv1.2.3" both give 1.2.3.
    m.version_text = strip_leading_v(*ver_text);
    auto parsed = parse_semver(m.version_text);
    if (!parsed) return err(parsed.error());
    m.version = *parsed;

    // A null value counts as absent, for notes as for pub_date.
    if (auto n = v.find("notes"); n != v.end() && !n->is_null()) {
        auto s = string_field(*n);
        if (!s) return err(s.error());
        m.notes = *s;
    }
    if (auto d = v.find("pub_date"); d != v.end() && !d->is_null()) {
        auto s = string_field(*d);
        if (!s) return err(s.error());
        if (auto why = rfc3339_error(*s)) return err("invalid value for `pub_date`: " + *why);
        m.pub_date = *s;
    }
    // a top-level url and signature are read (and must fit) even when platforms wins
    std::optional<std::string> top_url, top_sig;
    if (auto u = v.find("url"); u != v.end()) {
        auto s = url_field(*u);
        if (!s) return err(s.error());
        top_url = *s;
    }
    if (auto g = v.find("signature"); g != v.end()) {
        auto s = string_field(*g);
        if (!s) return err(s.error());
        top_sig = *s;
    }
    // platforms wins when present and not null; the top-level fields validated above then go
    // unused.
    if (auto p = v.find("platforms"); p != v.end() && !p->is_null()) {
        if (!p->is_object()) return invalid_type(*p, "a map");
        std::vector<std::pair<std::string, PlatformEntry>> entries;
        for (auto it = p->begin(); it != p->end(); ++it) {
            auto e = read_entry(it.value());
            if (!e) return err(e.error());
            // Entries keep the map's iteration order.
            entries.emplace_back(it.key(), *e);
        }
        m.platforms = std::move(entries);
        return m;
    }
    // Without platforms, both top-level fields are required.
    if (!top_url) return err("the `url` field was not set on the updater response");
    if (!top_sig) return err("the `signature` field was not set on the updater response");
    m.single = PlatformEntry{*top_url, *top_sig};
    return m;
}

std::string target_name() { return "linux"; }
std::string arch_name() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#elif defined(__i386__)
    return "i686";
#elif defined(__arm__)
    return "armv7";
#else
    return "unknown";
#endif
}
// The program ships as one executable file that replaces itself.
std::string bundle_type() { return "appimage"; }

std::vector<std::string> platform_keys() {
    // On x86_64 this gives "linux-x86_64-appimage", then "linux-x86_64".
    return {target_name() + "-" + arch_name() + "-" + bundle_type(), target_name() + "-" + arch_name()};
}

Result<PlatformEntry> choose_entry(const UpdateManifest& m, const std::vector<std::string>& keys) {
    // A single-entry manifest ignores the keys entirely.
    if (m.single) return *m.single;
    // Keys form the outer loop, so key order, not map order, decides which entry wins.
    for (const auto& key : keys)
        for (const auto& [name, entry] : *m.platforms)
            if (name == key) return entry;
    std::string list = "[";
    // Builds a list such as ["linux-x86_64-appimage", "linux-x86_64"] for the error text.
    for (size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
    list += "]";
    return err("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
}

}  // namespace kelvo::updates
