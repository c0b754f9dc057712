// Installing an update on Linux: the verified download is the new program file. It is written
// to a fresh temporary folder, staged beside the running program, the before-exit action runs,
// the staged file is renamed over the program (atomic: a reader sees the old or the new file,
// never a mix), and the new program is started with the same arguments.
#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "main/result.hpp"

namespace kelvo::platform {

struct SelfUpdate {
    std::string product;  // temporary names: "{product}-{version}-updater-XXXXXX" and "...-installer"
    std::string version;
    std::filesystem::path program;  // the file to replace
    std::vector<std::string> args;  // the start arguments after the program path
    std::filesystem::path temp_dir = std::filesystem::temp_directory_path();
};

// The running program's path and start arguments (after the path), or the system's error.
Result<std::filesystem::path> running_program();
std::vector<std::string> start_arguments();

// Failure texts: "invalid updater binary format" (not an executable of this system), the system
// error with " at path \"...\"" for a file that cannot be written, the system error otherwise.
// On success ends the process with status 0 when exit_after is set, else returns.
Status install_program_update(const std::string& bytes, const SelfUpdate& plan, const std::function<void()>& before_exit,
                              bool exit_after = true);

}  // namespace kelvo::platform
