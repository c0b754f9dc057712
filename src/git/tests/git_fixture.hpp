// Real repositories in throwaway folders, with git's configuration isolated from the machine
// and fixed identities and dates, so every run of a test sees the same repositories.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kelvo::git::testing {

namespace fs = std::filesystem;

inline fs::path make_temp_dir(const char* stem) {
    std::string templ = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    return fs::canonical(templ);
}

inline void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Lines "line 1\n" .. "line n\n".
inline std::string numbered_lines(int n, const std::string& tag = "line") {
    std::string s;
    for (int i = 1; i <= n; ++i) s += tag + " " + std::to_string(i) + "\n";
    return s;
}

// The machine-wide state every test process starts from: a home of its own, no system or user
// configuration but the one written here, one author, one date.
class IsolatedGit : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = make_temp_dir("kelvo-git-home");
        auto config = home_ / "gitconfig";
        write_file(config,
                   "[user]\n\tname = Test Author\n\temail = author@example.com\n"
                   "[init]\n\tdefaultBranch = main\n"
                   "[protocol \"file\"]\n\tallow = always\n"
                   "[advice]\n\tdetachedHead = false\n");
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_CONFIG_GLOBAL", config.c_str(), 1);
        for (const char* v : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) ::setenv(v, "Test Author", 1);
        for (const char* v : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) ::setenv(v, "author@example.com", 1);
        for (const char* v : {"GIT_AUTHOR_DATE", "GIT_COMMITTER_DATE"}) ::setenv(v, "2024-01-02T03:04:05Z", 1);
        for (const char* v : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"}) ::unsetenv(v);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }

private:
    fs::path home_;
};

inline ::testing::Environment* const kIsolatedGit = ::testing::AddGlobalTestEnvironment(new IsolatedGit);

// Runs the real git directly (not through the code under test) to build repositories.
inline std::string sh_git(const fs::path& dir, std::vector<std::string> args) {
    platform::ProcessSpec spec{"git", std::move(args), platform::current_environment(), dir.string()};
    auto out = platform::run_capture(spec);
    if (!out) throw std::runtime_error(out.error());
    if (out->code != 0) {
        std::string line;
        for (const auto& a : spec.args) line += " " + a;
        throw std::runtime_error("git" + line + " failed: " + out->err + out->out);
    }
    return out->out;
}

inline std::string trim_copy(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// A throwaway folder removed at the end of the test.
struct TempDir {
    fs::path path;
    explicit TempDir(const char* stem = "kelvo-git") : path(make_temp_dir(stem)) {}
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string str() const { return path.string(); }
};

// A repository with one commit of the given files.
inline void init_repo(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& files = {}) {
    fs::create_directories(dir);
    sh_git(dir, {"init", "-q"});
    for (const auto& [name, content] : files) write_file(dir / name, content);
    if (!files.empty()) {
        sh_git(dir, {"add", "-A"});
        sh_git(dir, {"commit", "-q", "-m", "first"});
    }
}

// The names of a NUL-terminated list as git prints it with -z.
inline std::vector<std::string> nul_names(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// The paths git has in its index.
inline std::vector<std::string> index_paths(const fs::path& dir) { return nul_names(sh_git(dir, {"ls-files", "-z"})); }

}  // namespace kelvo::git::testing
