/*
 * Compiles a user's query into a Matcher and picks the quick tests it can use without missing a
 * line. A literal query is escaped with QuoteMeta, and a regex query has its `(?<name>` groups
 * rewritten, so either way there is one RE2 object for per-line matching and for pattern(). A
 * literal query may also get a LiteralFinder, and a regex its required literals. A second,
 * multi-line copy of the pattern lets one search over a whole text jump to the first line that
 * could match. Callers test the raw bytes with may_match, call scan_for once per decoded text,
 * jump between lines with candidate, and confirm each line with line_matches.
 */
#include "fsops/search_matcher.hpp"

#include <re2/re2.h>
#include <string.h>

#include <algorithm>

namespace kelvo {
namespace {

// A name must start with a letter or underscore, so `(?<=` and `(?<!` are never rewritten.
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// Whether a whole-text test could miss a line that matches by itself: absolute text anchors,
// or a flag group that turns multi-line mode off again. `$` is noted apart: it only misses a
// line that ends in CR LF.
struct PatternTraits {
    bool absolute_anchor = false;
    bool multiline_off = false;
    bool dollar = false;
};

// Scans the pattern without parsing it: a backslash always skips the next character, so `\$` is
// not counted as `$`. In a `(?` group, any `-` before the first `)` or `:` sets multiline_off, so
// `(?i-s)` sets it too and only drops the whole-text pattern.
PatternTraits traits_of(std::string_view p) {
    PatternTraits t;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && (p[i + 1] == 'A' || p[i + 1] == 'z')) t.absolute_anchor = true;
            ++i;
        } else if (c == '$') {
            t.dollar = true;
        } else if (c == '(' && i + 1 < p.size() && p[i + 1] == '?') {
            for (size_t k = i + 2; k < p.size() && p[k] != ')' && p[k] != ':'; ++k)
                if (p[k] == '-') t.multiline_off = true;
        }
    }
    return t;
}

// Keeps only the last line of the message, after trailing line breaks are trimmed, and strips
// leading "error: " prefixes; e.g. "a\nerror: missing )\n" becomes "missing )".
std::string error_text(const std::string& engine_message) {
    std::string_view m = engine_message;
    while (!m.empty() && (m.back() == '\n' || m.back() == '\r')) m.remove_suffix(1);
    auto nl = m.rfind('\n');
    if (nl != std::string_view::npos) m.remove_prefix(nl + 1);
    while (m.starts_with("error: ")) m.remove_prefix(7);
    return "That isn't a regular expression Kelvo IDE can read: " + std::string(m);
}

RE2::Options options_for(bool case_sensitive) {
    RE2::Options o;
    // A bad pattern is reported through error() to the user instead of being logged.
    o.set_log_errors(false);
    o.set_case_sensitive(case_sensitive);
    // room for the DFA on 2 MiB texts, so the search never falls back to the slower engine
    o.set_max_mem(64 << 20);
    return o;
}

}  // namespace

// Copies the pattern while tracking escapes, `\Q...\E` quotes and character classes, so a `(?<`
// inside any of them stays as written.
std::string rewrite_named_groups(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 4);
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            if (i + 1 < p.size() && p[i + 1] == 'Q') {
                // quoted text runs to \E or the end; copy it untouched
                size_t end = p.find("\\E", i + 2);
                size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop - 1;
                continue;
            }
            // Any other escape is copied together with the byte it escapes, so `\(` or `\[` never
            // opens a group or class.
            out += c;
            if (i + 1 < p.size()) out += p[++i];
            continue;
        }
        if (in_class) {
            // A POSIX class such as `[:alpha:]` is copied whole, so its `]` does not end the
            // enclosing class.
            if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
                size_t end = p.find(":]", i + 2);
                if (end != std::string_view::npos) {
                    out.append(p.substr(i, end + 2 - i));
                    i = end + 1;
                    continue;
                }
            }
            if (c == ']') in_class = false;
            out += c;
            continue;
        }
        if (c == '[') {
            in_class = true;
            out += c;
            // a ']' right after '[' or '[^' is a literal member
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        // For `(?<year>x)`, "(?P<" is written and i moves to the '<', so after the loop's ++i
        // copying resumes at 'y'.
        if (c == '(' && p.substr(i).starts_with("(?<") && i + 3 < p.size() && is_name_start(p[i + 3])) {
            out += "(?P<";
            i += 2;
            continue;
        }
        out += c;
    }
    return out;
}

// An empty query gives no matcher rather than an error. A pattern that matches empty text is
// refused, because it would match every line.
Result<std::optional<Matcher>> build_matcher(const std::string& query, FindOptions options) {
    if (query.empty()) return std::optional<Matcher>{};
    std::string pattern = options.regex ? rewrite_named_groups(query) : RE2::QuoteMeta(query);
    auto line = std::make_shared<RE2>(pattern, options_for(options.case_sensitive));
    if (!line->ok()) return err(error_text(line->error()));
    if (RE2::PartialMatch("", *line))
        return err("That regular expression matches empty text; make it match at least one character.");

    Matcher m;
    m.line_ = line;
    // Folding is done only for ASCII letters, so a case-insensitive literal gets a finder only
    // when every byte of the query is ASCII.
    bool ascii = std::all_of(query.begin(), query.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (!options.regex) {
        m.impossible_ = query.find('\n') != std::string::npos;
        if (options.case_sensitive || ascii) {
            m.finder_ = std::make_shared<LiteralFinder>(query, !options.case_sensitive);
            // Only a case-sensitive literal lets the finder decide a line alone; a folded one
            // still goes through RE2 in line_matches.
            m.exact_literal_ = options.case_sensitive;
            m.watch_fold_partners_ = !options.case_sensitive && has_fold_partner_letter(query);
            // a query holding U+FFFD could match where the decoder put one for invalid bytes
            m.raw_test_ = query.find("\xEF\xBF\xBD") == std::string::npos;
        }
    } else if (auto req = RequiredLiterals::of(pattern, options.case_sensitive)) {
        m.required_ = std::move(req);
        m.raw_test_ = true;
    }
    // An exact literal never needs the whole-text pattern: watch_fold_partners_ stays false, so
    // scan_for always picks the finder.
    if (m.exact_literal_) return std::optional<Matcher>(std::move(m));
    auto t = traits_of(pattern);
    // `(?m:...)` makes `^` and `$` match at line ends inside a whole text. If the wrapped pattern
    // fails to compile, whole_ stays null and candidate returns every line start.
    if (!t.absolute_anchor && !t.multiline_off) {
        auto whole = std::make_shared<RE2>("(?m:" + pattern + ")", options_for(options.case_sensitive));
        if (whole->ok()) {
            m.whole_ = whole;
            // scan_for then leaves the whole-text pattern unused for any text holding a CR.
            m.whole_unsafe_with_cr_ = t.dollar;
        }
    }
    return std::optional<Matcher>(std::move(m));
}

bool Matcher::line_matches(std::string_view line) const {
    if (impossible_) return false;
    if (exact_literal_) return finder_->find(line) != std::string_view::npos;
    // Unanchored over the full line with no submatches, RE2 only reports whether a match exists.
    return line_->Match(re2::StringPiece(line.data(), line.size()), 0, line.size(), RE2::UNANCHORED, nullptr, 0);
}

bool Matcher::may_match(std::string_view raw) const {
    if (impossible_) return false;
    // With no raw test, every file has to be decoded and checked line by line; this covers folded
    // non-ASCII literals and literals holding U+FFFD.
    if (!raw_test_) return true;
    // A folded literal also passes when the bytes hold a non-ASCII partner such as KELVIN SIGN,
    // since that could match after folding.
    if (finder_) return finder_->find(raw) != std::string_view::npos || (watch_fold_partners_ && has_ascii_fold_partner(raw));
    if (required_) return required_->may_match(raw);
    return true;
}

Matcher::Scan Matcher::scan_for(std::string_view text) const {
    Scan s;
    s.literal = finder_ && !(watch_fold_partners_ && has_ascii_fold_partner(text));
    s.whole = whole_ && !(whole_unsafe_with_cr_ && ::memchr(text.data(), '\r', text.size()));
    return s;
}

// Gets a result in one of three ways: the finder jumps to the next occurrence, no whole-text
// pattern returns `from` so the caller tests that line, or the multi-line pattern gives the start
// of its first match. E.g. "c" in "ab\ncd\n" from 0 gives 3.
size_t Matcher::candidate(std::string_view text, size_t from, Scan scan) const {
    if (from >= text.size() || impossible_) return std::string_view::npos;
    if (scan.literal) return finder_->find(text, from);
    if (!scan.whole) return from;
    re2::StringPiece whole(text.data(), text.size());
    re2::StringPiece m;
    if (!whole_->Match(whole, from, text.size(), RE2::UNANCHORED, &m, 1)) return std::string_view::npos;
    return static_cast<size_t>(m.data() - text.data());
}

}  // namespace kelvo
