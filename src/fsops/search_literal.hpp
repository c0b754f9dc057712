// Fast byte searches for the matcher: a literal found sixteen bytes at a time (optionally with
// ASCII letters in either case), and the literals a regular expression cannot match without.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class FilteredRE2;
class RE2;
}  // namespace re2

namespace kelvo {

class LiteralFinder {
public:
    // With `fold`, ASCII letters of `needle` match in either case (the needle must be ASCII).
    LiteralFinder(std::string needle, bool fold);
    // The first position at or after `from` where the needle starts, or npos.
    size_t find(std::string_view hay, size_t from = 0) const;
    const std::string& needle() const { return needle_; }

private:
    bool equal_at(const char* p) const;
    std::string needle_;
    bool fold_;
    size_t rare1_ = 0, rare2_ = 0;  // the two needle positions tested first
};

// Whether a text holds a character outside ASCII that case-insensitive matching folds to an
// ASCII letter (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s).
bool has_ascii_fold_partner(std::string_view text);
// Whether `s` holds a k or an s, the letters with such partners.
bool has_fold_partner_letter(std::string_view s);

// The required literals of a regular expression: a text that lacks them cannot match.
class RequiredLiterals {
public:
    // Null when the pattern has no usable literals (none, or some outside ASCII).
    static std::unique_ptr<RequiredLiterals> of(const std::string& pattern, bool case_sensitive);
    ~RequiredLiterals();
    // False only when no part of the text can match.
    bool may_match(std::string_view text) const;

private:
    RequiredLiterals();
    std::unique_ptr<re2::FilteredRE2> filter_;
    std::vector<LiteralFinder> atoms_;
    bool watch_fold_partners_ = false;
};

}  // namespace kelvo
