// Throwaway project folders for the walk, search, replace and watcher tests.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelvo::testing {

class TempTree {
public:
    TempTree() {
        char tmpl[] = "/tmp/kelvo-search-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
    }
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // Writes a file (folders made as needed).
    void write(const std::string& rel, const std::string& bytes) const {
        auto p = std::filesystem::path(path(rel));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    std::string read(const std::string& rel) const {
        std::ifstream in(path(rel), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void mkdir(const std::string& rel) const { std::filesystem::create_directories(path(rel)); }
    void link(const std::string& target, const std::string& rel) const {
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        std::filesystem::create_symlink(target, path(rel));
    }

private:
    std::string root_;
};

// Runs a command line of the test's own making (fixed words and temporary paths only).
inline int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace kelvo::testing
