// The read-only file commands: one folder of the explorer tree and one file for the editor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

inline constexpr uint64_t kMaxReadBytes = 25165824;  // 24 MiB; a file of exactly this size is read
inline constexpr size_t kBinaryProbeBytes = 8192;

struct DirEntry {
    std::string name;
    std::string path;
    bool is_dir = false;
    bool is_symlink = false;
    uint64_t size = 0;
};

struct FileContent {
    std::string content;
    bool binary = false;
    uint64_t size = 0;
};

// Folders first, then by lower-cased name; ".git" is left out.
Result<std::vector<DirEntry>> list_folder(const std::string& path);
// Only regular files are read, so a pipe or a device never hangs the call or fills memory.
Result<FileContent> read_file(const std::string& path);

Json to_json(const DirEntry& e);
Json to_json(FileContent c);  // takes the text over: it may be 24 MiB

}  // namespace kelvo
