// What a terminal runs and with what, decided without starting anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>

#include <cstdlib>
#include <filesystem>

#include "main/launcher.hpp"
#include "pty/pty_base64.hpp"
#include "pty/pty_launch.hpp"
#include "pty/pty_session.hpp"

using namespace kelvo;
using namespace kelvo::pty;

// Each case gives columns and rows in, then columns and rows out. clamp_size takes columns first,
// but TermSize stores rows first, so the fields are checked by name. 0x0, 9x1 and 10x2 all come
// out as 10 columns by 2 rows. 11x3 and larger pass unchanged, up to the uint16_t maximum.
TEST(TerminalLaunch, SizeFloors) {
    struct Case {
        uint16_t cols, rows, want_cols, want_rows;
    } cases[] = {{0, 0, 10, 2}, {9, 1, 10, 2}, {10, 2, 10, 2}, {11, 3, 11, 3}, {200, 50, 200, 50}, {65535, 65535, 65535, 65535}};
    for (const auto& c : cases) {
        auto s = clamp_size(c.cols, c.rows);
        EXPECT_EQ(s.cols, c.want_cols);
        EXPECT_EQ(s.rows, c.want_rows);
    }
}

// Without a program the arguments are dropped, and the shell runs alone as its own argv[0].
TEST(TerminalLaunch, CommandLines) {
    auto shell = terminal_command(std::nullopt, std::vector<std::string>{"ignored"}, "/bin/zsh");
    EXPECT_EQ(shell.program, "/bin/zsh");
    EXPECT_EQ(shell.argv, std::vector<std::string>{"/bin/zsh"});

    // With a program, argv has five fixed entries: /bin/sh, -c, the wrapper script, its $0 name,
    // and at index 4 the shell the wrapper execs afterwards. The program and its two arguments
    // follow, which gives 8 entries.
    auto prog = terminal_command("claude", std::vector<std::string>{"--model", "opus"}, "/bin/zsh");
    EXPECT_EQ(prog.program, "/bin/sh");
    ASSERT_EQ(prog.argv.size(), 8u);
    EXPECT_EQ(prog.argv[4], "/bin/zsh");
    EXPECT_EQ(std::vector<std::string>(prog.argv.begin() + 5, prog.argv.end()),
              (std::vector<std::string>{"claude", "--model", "opus"}));
    // an empty program is still a program; absent arguments add nothing
    auto empty = terminal_command("", std::nullopt, "/bin/sh");
    EXPECT_EQ(empty.argv.size(), 6u);
    EXPECT_EQ(empty.argv.back(), "");
}

// terminal_environment reads the process environment, so the test sets it directly. A LANG that is
// set, even to the empty string, is found by env_value as a present value, so no default is
// appended and exactly one LANG= entry remains. The default appears only once LANG is unset. The
// variable set to 1 is expected to be dropped by the tool environment.
TEST(TerminalLaunch, EnvironmentKeepsAnExistingLang) {
    ::setenv("CLAUDECODE", "1", 1);
    for (const char* lang : {"de_DE.UTF-8", ""}) {
        ::setenv("LANG", lang, 1);
        auto env = terminal_environment();
        EXPECT_EQ(env_value(env, "LANG"), lang);
        EXPECT_FALSE(env_value(env, "CLAUDECODE"));
        EXPECT_EQ(env_value(env, "PATH"), tool_path());
        EXPECT_EQ(env_value(env, "TERM"), "xterm-256color");
        EXPECT_EQ(std::count_if(env.begin(), env.end(), [](auto& e) { return e.rfind("LANG=", 0) == 0; }), 1);
    }
    ::unsetenv("LANG");
    EXPECT_EQ(env_value(terminal_environment(), "LANG"), "en_US.UTF-8");
}

// HOME comes from the list passed in, not from the process environment. A missing or empty path
// falls back to it. When HOME is absent or not a folder, the result is nothing, which leaves the
// launcher's own folder.
TEST(TerminalLaunch, WorkingFolderFallsBackToHome) {
    auto tmp = std::filesystem::temp_directory_path().string();
    std::vector<std::string> env = {"HOME=" + tmp};
    EXPECT_EQ(terminal_cwd("/", env), "/");
    EXPECT_EQ(terminal_cwd("/no/such/folder", env), tmp);
    EXPECT_EQ(terminal_cwd("", env), tmp);
    EXPECT_EQ(terminal_cwd("/no/such/folder", {"HOME=/no/such/home"}), std::nullopt);
    EXPECT_EQ(terminal_cwd("/no/such/folder", {}), std::nullopt);
}

// One, two and three input bytes give two, one and no padding signs. The fifth case is built with
// an explicit length of 3, so its trailing zero byte is encoded too.
TEST(TerminalLaunch, Base64) {
    struct Case {
        std::string in, out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xe2\x82", "4oI="}};
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.in.data(), c.in.size()), c.out) << c.in;
}

// Statuses are built by hand in the encoding the W* macros read on Linux: an exit code shifted
// left by 8, or the bare signal number. A normal exit keeps its code even when killed is set.
// SIGKILL reads 1 when this program killed the child and 128 + 9 = 137 otherwise; SIGHUP gives
// 129.
TEST(TerminalLaunch, ExitCodes) {
    struct Case {
        int status;
        bool killed;
        uint32_t want;
    } cases[] = {{0 << 8, false, 0}, {7 << 8, false, 7}, {7 << 8, true, 7}, {SIGKILL, true, 1}, {SIGKILL, false, 137},
                 {SIGHUP, false, 129}};
    for (const auto& c : cases) EXPECT_EQ(exit_code_of(c.status, c.killed), c.want) << c.status;
}
