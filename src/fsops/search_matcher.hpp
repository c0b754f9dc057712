// The matcher shared by project search and replace: a literal text or a regular expression
// (RE2: linear time, so a pattern typed live never hangs a thread), matched line by line.
#pragma once
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/search_literal.hpp"
#include "main/result.hpp"

namespace re2 {
class RE2;
}

namespace kelvo {

struct FindOptions {
    bool case_sensitive = false;
    bool regex = false;
};

class Matcher {
public:
    // Whether the pattern matches anywhere in one line's content.
    bool line_matches(std::string_view line) const;

    // A quick test of a file's bytes before they are decoded: false when no line can match.
    bool may_match(std::string_view raw) const;

    // How a text is scanned; decided once per text.
    struct Scan {
        bool literal = false;  // the literal finder serves (no case partner outside ASCII in the text)
        bool whole = false;    // the whole-text pattern serves
    };
    Scan scan_for(std::string_view text) const;

    // For a text made of whole lines and a line start `from`: a position at or after `from`
    // inside the first line that may match, or npos when no line from `from` on can match.
    // Every line that matches is reached this way; a line it points at may still not match.
    size_t candidate(std::string_view text, size_t from, Scan scan) const;

    // The compiled pattern, for replacing with group references.
    const re2::RE2& pattern() const { return *line_; }

private:
    friend Result<std::optional<Matcher>> build_matcher(const std::string& query, FindOptions options);
    std::shared_ptr<const re2::RE2> line_;
    // Tests a whole text at once (multi-line anchors), or null when the pattern uses something
    // that would make a whole-text test miss a line.
    std::shared_ptr<const re2::RE2> whole_;
    bool whole_unsafe_with_cr_ = false;
    // A literal made of bytes (case-sensitive) or of ASCII (either case) is found directly.
    std::shared_ptr<const LiteralFinder> finder_;
    bool exact_literal_ = false;         // the finder decides a line by itself
    bool watch_fold_partners_ = false;   // a non-ASCII character may fold to a needle letter
    bool impossible_ = false;            // a literal with a line feed matches no line
    std::shared_ptr<const RequiredLiterals> required_;
    bool raw_test_ = false;              // may_match can judge the undecoded bytes
};

// No matcher for an empty query, the compiled matcher, or the user's error text.
Result<std::optional<Matcher>> build_matcher(const std::string& query, FindOptions options);

// `(?<name>...)` groups written as RE2 reads them, `(?P<name>...)`; nothing else changes.
std::string rewrite_named_groups(std::string_view pattern);

}  // namespace kelvo
