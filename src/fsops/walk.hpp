// The project walk behind quick open: git's file list when the folder is in a repository,
// otherwise a walk of the folder itself.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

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

// Appends the files below `dir` (relative to `root`) in the system's listing order, depth
// first, following links to folders but never into a folder that encloses itself.
void walk_files(const std::string& dir, const std::string& root, std::vector<std::string>& out, size_t limit);

}  // namespace kelvo
