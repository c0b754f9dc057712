/*
 * Checks run_capture and find_on_path: reading stdout and stderr together, feeding stdin with no
 * terminal attached, setting the working folder, the error text for a missing program, and which
 * PATH entries count.
 */
#include <gtest/gtest.h>

#include "platform/process.hpp"

using namespace kelvo::platform;

TEST(Process, CapturesBothStreamsWithoutDeadlock) {
    // All 300000 stderr bytes come before any stdout, more than a Linux pipe holds by default. A
    // runner that drained one pipe at a time would block.
    ProcessSpec s{"/bin/sh", {"-c", "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; exit 3"},
                  current_environment(), std::nullopt};
    auto r = run_capture(s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->code, 3);
    EXPECT_EQ(r->err.size(), 300000u);
    EXPECT_EQ(r->out.size(), 200000u);
}

TEST(Process, FeedsStandardInputAndHasNoTerminal) {
    ProcessSpec s{"/bin/sh", {"-c", "cat; tty >/dev/null 2>&1 && echo tty || echo notty"}, current_environment(), "/"};
    // 1 MiB of input is echoed back by cat, so stdin must be fed while stdout is read.
    std::string big(1 << 20, 'x');
    auto r = run_capture(s, big);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->out, big + "notty\n");
}

TEST(Process, WorkingFolderAndMissingProgram) {
    ProcessSpec s{"/bin/pwd", {}, current_environment(), "/tmp"};
    auto r = run_capture(s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, "/tmp\n");
    ProcessSpec bad{"/no/such/program", {}, current_environment(), std::nullopt};
    auto b = run_capture(bad);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error(), "/no/such/program: No such file or directory (os error 2)");
}

TEST(Process, FindOnPathWantsAnExecutableRegularFile) {
    // Relative, empty and missing entries are skipped before /bin matches.
    EXPECT_EQ(find_on_path("sh", "relative:/nonexistent::/bin"), "/bin/sh");
    EXPECT_FALSE(find_on_path("tmp", "/"));  // a folder does not count
    EXPECT_FALSE(find_on_path("sh", ""));
}
