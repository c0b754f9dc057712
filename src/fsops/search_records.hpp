// The two records of search and replace as the page sends them: checked with the JSON reader's
// texts, then decoded.
#pragma once
#include <optional>
#include <string>

#include "fsops/replace.hpp"
#include "fsops/search_matcher.hpp"
#include "main/json.hpp"

namespace kelvo {

// The reader's text when the value is no FindOptions / ReplaceRequest, or nothing.
std::optional<std::string> check_find_options(const Json& v);
std::optional<std::string> check_replace_request(const Json& v);

// Decode values that passed the checks (null or absent options: both false).
FindOptions find_options_of(const Json& v);
ReplaceRequest replace_request_of(const Json& v);

}  // namespace kelvo
