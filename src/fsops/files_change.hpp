// The file commands that change the disk: write, create, rename. None of them ever replaces an
// item the caller did not name, and a failed write leaves the old file whole.
#pragma once
#include <string>

#include "main/result.hpp"

namespace kelvo {

// Creates missing folders on the way, then replaces the file's bytes as one step: the new text is
// written beside it and renamed over it with the old rights (hard links and files owned by others
// are written in place, so they stay what they are).
Status write_file(const std::string& path, const std::string& content);
Status create_item(const std::string& path, bool is_dir);
// A change of letter case on a file system that ignores case goes ahead; any other existing
// target is an error, even one that appears while the rename runs.
Status rename_item(const std::string& from, const std::string& to);

// The rename used where the file system has no exclusive rename: the target name is taken first
// (a hard link for a file, an empty folder for a folder), so an item that appears meanwhile is
// never replaced.
Status rename_reserving_name(const std::string& from, const std::string& to);

}  // namespace kelvo
