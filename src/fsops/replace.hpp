// Project replace: every match in the project's text files replaced, unsaved editor text
// answered back instead of written, files rewritten through a temporary file beside them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fsops/search.hpp"
#include "fsops/search_matcher.hpp"
#include "main/json.hpp"
#include "main/result.hpp"

namespace re2 {
class RE2;
}

namespace kelvo {

struct ReplaceRequest {
    std::string root;
    std::string query;
    std::string replacement;
    FindOptions options;
    std::optional<std::vector<std::string>> only;
    UnsavedTexts unsaved;
    bool dry_run = false;
};

struct ReplaceSummary {
    std::vector<std::string> files;
    uint64_t replacements = 0;
    std::vector<std::string> skipped;
    std::vector<std::pair<std::string, std::string>> unsaved;  // in walk order
    std::vector<std::string> failed;
};

// A replacement text made ready once per command: with `expand`, "$1", "${1}", "$name",
// "${name}" insert groups and "$$" a dollar sign; without it the text goes in as typed.
class Replacement {
public:
    Replacement(const std::string& text, const re2::RE2& pattern, bool expand);
    // Appends the replacement for one match; `groups` holds the pattern's groups (0 = whole).
    void append(std::string& out, const void* groups) const;
    int groups_needed() const { return groups_needed_; }

private:
    struct Piece {
        std::string text;
        int group = -1;  // -1: literal text; otherwise the group whose text goes in
    };
    std::vector<Piece> pieces_;
    int groups_needed_ = 1;
};

struct ReplacedText {
    std::string text;
    size_t count = 0;
};

// Replaces every match, line by line, keeping each line's ending byte for byte.
ReplacedText replace_lines(std::string_view text, const Matcher& matcher, const Replacement& replacement);

Result<ReplaceSummary> fs_replace(const ReplaceRequest& request);

Json summary_json(const ReplaceSummary& s);

// Puts `text` in place of the file at `path` whole or not at all: written to a temporary file in
// the same folder with the file's mode, then renamed over it. A file the user may not write is
// refused as such, even where the folder would allow the rename.
Status write_file_replacing(const std::string& path, std::string_view text);

}  // namespace kelvo
