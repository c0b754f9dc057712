// The project walk behind quick open: git's file list when the folder is in a repository,
// otherwise a walk of the folder itself.
#pragma once
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "main/json.hpp"

namespace kelvo {

inline constexpr size_t WALK_LIMIT = 30000;

// Folder names both project walks (this one and the text walk of search) pass over.
inline constexpr std::array<std::string_view, 10> SKIP_DIRS = {
    ".git", "venv", "dist", ".venv", ".next", "build", "target", ".DS_Store", "__pycache__", "node_modules"};
bool is_skip_dir(std::string_view name);

// The steps of a path: its components without empty and "." ones (".." kept).
std::vector<std::string_view> path_steps(std::string_view path);

// `dir` and `name` joined by one "/" (none added when `dir` already ends in one).
std::string join_path(std::string_view dir, std::string_view name);

// Every file below `root` as a path relative to it, at most `limit` of them: the files git
// tracks or would track when `root` is in a repository, otherwise what walk_files finds.
std::vector<std::string> fs_walk(const std::string& root, size_t limit = WALK_LIMIT);

// The same list as the wire text of an array of strings, written as the names arrive: the answer
// of the fs_walk command.
Json fs_walk_wire(const std::string& root, size_t limit = WALK_LIMIT);

// Each path (valid UTF-8) is handed to the sink as found; the view lasts only for the call.
using PathSink = std::function<void(std::string_view)>;

// The walk behind both: git's list, or, when git gives none, `restart` (the sink drops what it
// got) and the folder walk.
void fs_walk_each(const std::string& root, size_t limit, const PathSink& add, const std::function<void()>& restart);

// Appends the files below `dir` (relative to `root`) in the system's listing order, depth
// first, following links to folders but never into a folder that encloses itself.
void walk_files(const std::string& dir, const std::string& root, std::vector<std::string>& out, size_t limit);
void walk_files_each(const std::string& dir, const std::string& root, size_t limit, const PathSink& add);

}  // namespace kelvo
