// Throwaway folders and small file helpers for the file-command tests.
#pragma once
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelvo::testing {

struct TempDir {
    // mkdtemp replaces XXXXXX with a unique suffix and creates the folder. canonical resolves any
    // link in under, so expected paths match what the code under test resolves.
    explicit TempDir(const std::string& under = "/tmp") {
        std::string tmpl = under + "/kelvo-files-XXXXXX";
        path = std::filesystem::canonical(::mkdtemp(tmpl.data()));
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(path, ec);
    }
    // Joins rel onto the temporary folder and returns a string, so the result can be passed to
    // string APIs and concatenated.
    std::string operator/(const std::string& rel) const { return (path / rel).string(); }
    std::filesystem::path path;
};

// Reads the whole file as raw bytes. A missing file gives an empty string.
inline std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Creates or truncates the file and writes the bytes. Failures go unreported.
inline void spit(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace kelvo::testing
