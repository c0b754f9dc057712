// Project search: every line of the project's text files that the query matches, with the
// editor's unsaved text in place of the disk copy.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fsops/search_matcher.hpp"
#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

inline constexpr size_t HIT_LIMIT = 500;

struct SearchHit {
    std::string path;
    uint32_t line = 0;
    std::string text;
};

using UnsavedTexts = std::map<std::string, std::string>;

// The hits in walk order and line order, at most HIT_LIMIT; or one of the matcher's texts.
// A newer search of the same root ends this one early (its answer is no longer wanted).
Result<std::vector<SearchHit>> fs_search(const std::string& root, const std::string& query, FindOptions options,
                                         const UnsavedTexts& unsaved);

Json hits_json(const std::vector<SearchHit>& hits);

// A file name as text (invalid UTF-8 replaced), the way relative paths reach the page.
std::string path_text(const std::string& raw);

}  // namespace kelvo
