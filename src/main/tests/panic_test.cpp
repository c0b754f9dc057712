/*
 * Tests the panic machinery: the layout of one log entry, the copy written to standard error and
 * the entries appended to panic.log, exit status 101 when an exception escapes a thread, and the
 * error text returned by a blocking job that panics. Tests that may end the process run in a
 * forked child, and the parent checks what it left behind.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "main/panic.hpp"
#include "main/pool.hpp"

using namespace kelvo;

TEST(Panic, EntryShape) {
    EXPECT_EQ(format_panic_entry(12, "boom", "src/a.cpp", 7, "  0: frame"), "[unix 12] panic: boom at src/a.cpp:7\n  0: frame\n\n");
    // A negative first value prints as 0 and an empty message prints as "panic".
    EXPECT_EQ(format_panic_entry(-5, "", "f", 1, "bt"), "[unix 0] panic: panic at f:1\nbt\n\n");
}

TEST(Panic, ForcedPanicWritesStandardErrorAndAppendsToTheLog) {
    auto dir = std::filesystem::temp_directory_path() / ("kelvo-panic-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    int err_pipe[2];
    ASSERT_EQ(::pipe(err_pipe), 0);
    pid_t pid = ::fork();
    // The child sends standard error into the pipe and gives the hook a nested folder that does
    // not exist yet, so the hook must create it; both panics are caught, so the child exits with
    // 0.
    if (pid == 0) {
        ::dup2(err_pipe[1], 2);
        install_panic_hook(dir / "nested");
        try { panic("first"); } catch (const Panic&) {}
        try { panic("second"); } catch (const Panic&) {}
        ::_exit(0);
    }
    ::close(err_pipe[1]);
    std::string err;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(err_pipe[0], buf, sizeof buf)) > 0) err.append(buf, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    std::ifstream f(dir / "nested" / "panic.log");
    std::stringstream ss;
    ss << f.rdbuf();
    auto log = ss.str();
    EXPECT_NE(log.find("] panic: first at "), std::string::npos) << log;
    EXPECT_NE(log.find("] panic: second at "), std::string::npos);
    EXPECT_NE(log.find("panic_test.cpp:"), std::string::npos);
    EXPECT_EQ(log.rfind("[unix ", 0), 0u);
    EXPECT_TRUE(log.ends_with("\n\n"));
    // standard error has one more line feed after each entry than the file
    EXPECT_EQ(err.size(), log.size() + 2);
    std::filesystem::remove_all(dir);
}

TEST(Panic, UncaughtExceptionEndsWith101) {
    pid_t pid = ::fork();
    if (pid == 0) {
        // Standard error goes to /dev/null so the terminate path's output stays out of the test
        // log.
        int devnull = ::open("/dev/null", 1);
        ::dup2(devnull, 2);
        install_panic_hook(std::nullopt);
        // an exception escaping a thread body ends the process through the terminate handler
        std::thread([] { throw std::runtime_error("escaped"); }).join();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // The hook makes the process exit with 101 when terminate runs.
    EXPECT_EQ(WEXITSTATUS(status), 101);
}

TEST(Panic, BlockingJobTexts) {
    // run_blocking turns a panic into a "task ... panicked with message" error and passes a normal
    // result through unchanged.
    auto r = run_blocking([]() -> Result<Json> { panic("inside job"); });
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("task ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(" panicked with message \"inside job\"")) << r.error();
    auto ok = run_blocking([]() -> Result<Json> { return Json(3); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 3);
}
