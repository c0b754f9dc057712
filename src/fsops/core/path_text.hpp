// Path text: how the back end writes paths for the page and the one way it normalises a path.
// On Linux a backslash is an ordinary file-name character, so paths go out unchanged.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "main/json.hpp"

namespace kelvo {

// A path as the page reads it: the bytes as UTF-8 text (invalid sequences become U+FFFD).
std::string slash_path(const std::filesystem::path& path);

// The canonical form (absolute, every link resolved), or nothing when the path cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Joins the components again without looking at the disk: one "/" between them, a root kept,
// "." dropped except as the first component of a relative path, ".." kept, no trailing "/".
std::string lexically_clean(const std::string& path);

// The last name of the path (a trailing "/" or "." step not counted), or nothing when the path
// ends in a root or "..".
std::optional<std::string> last_name(const std::string& path);

// The path without its last name, in lexically cleaned form; empty for a bare name.
std::string parent_text(const std::string& path);

struct ResolvedPath {
    std::string path;  // normalised, for the page
    std::string name;  // the last name as the caller wrote it
    bool is_dir = false;
};

// Never fails: what the system refuses is answered from the lexically cleaned text.
ResolvedPath resolve_path(const std::string& path);

Json to_json(const ResolvedPath& r);

}  // namespace kelvo
