/*
 * Checks the process runner against real git runs. run_git returns text, run_git_bytes returns raw
 * bytes, run_git_combined and run_git_raw are checked for start failures, and git_command builds
 * the ProcessSpec the runner uses. The tests pin the kept final line feed, how the error text is
 * chosen, the start-failure messages, the replacement of invalid UTF-8, the child's environment,
 * and draining large output from both streams.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "git/git_runner.hpp"
#include "git/tests/git_fixture.hpp"

using namespace kelvo;
using namespace kelvo::git;
using namespace kelvo::git::testing;

namespace {

// Matches a whole "NAME=value" string, not a prefix.
bool has_entry(const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
}

}  // namespace

// Successful output is not trimmed, so the line feed after the path stays.
TEST(GitRunner, SuccessKeepsTheFinalLineBreak) {
    TempDir d;
    init_repo(d.path);
    auto out = run_git(d.str(), {"rev-parse", "--show-toplevel"});
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, d.str() + "\n");
    auto bytes = run_git_bytes(d.str(), {"rev-parse", "--show-toplevel"});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, d.str() + "\n");
}

// The file is changed after the commit, so each diff below has a difference and exits with a
// failure status.
TEST(GitRunner, FailureTexts) {
    TempDir d;
    init_repo(d.path, {{"a b.txt", "one\n"}});
    write_file(d.path / "a b.txt", "two\n");
    struct Case {
        std::vector<std::string> args;
        std::string run_git_text;    // the error text of run_git
        std::string bytes_text;      // the error text of run_git_bytes
    } cases[] = {
        // error output wins, trimmed
        {{"rev-parse", "--verify", "nope"}, "fatal: Needed a single revision", "fatal: Needed a single revision"},
        // only standard output: run_git reports it, run_git_bytes only the (empty) error output
        {{"diff", "--exit-code", "--stat", "--", "a b.txt"}, "a b.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)", ""},
        // nothing printed: the arguments joined by blanks, unquoted
        {{"diff", "--quiet", "--", "a b.txt"}, "git diff --quiet -- a b.txt failed", ""},
    };
    for (const auto& c : cases) {
        auto r = run_git(d.str(), c.args);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), c.run_git_text);
        auto b = run_git_bytes(d.str(), c.args);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error(), c.bytes_text);
    }
}

// run_git and run_git_bytes prefix the system message with "git: ", while run_git_combined and
// run_git_raw return it alone.
TEST(GitRunner, MissingFolderIsAStartFailure) {
    const std::string missing = "/nonexistent/kelvo/folder";
    const std::string system = "No such file or directory (os error 2)";
    EXPECT_EQ(run_git(missing, {"status"}).error(), "git: " + system);
    EXPECT_EQ(run_git_bytes(missing, {"status"}).error(), "git: " + system);
    EXPECT_EQ(run_git_combined(missing, {"fetch"}).error(), system);
    EXPECT_EQ(run_git_raw(missing, {"status"}).error(), system);
}

// Each invalid byte becomes U+FFFD, the three bytes EF BF BD, in the text result. The bytes result
// keeps them as they were.
TEST(GitRunner, InvalidUtf8IsReplacedInTextButNotInBytes) {
    TempDir d;
    init_repo(d.path, {{"bad.txt", "ok \xff\xfe end\n"}});
    auto text = run_git(d.str(), {"show", "HEAD:bad.txt"});
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "ok \xEF\xBF\xBD\xEF\xBF\xBD end\n");
    auto bytes = run_git_bytes(d.str(), {"show", "HEAD:bad.txt"});
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "ok \xff\xfe end\n");
}

TEST(GitRunner, ChildEnvironment) {
    TempDir d;
    init_repo(d.path);
    ::setenv("CLAUDE_TEST_VAR", "x", 1);
    ::setenv("GIT_DIR", "/somewhere/else", 1);
    // Both variables are set in the test process, and neither may reach the child, so the child
    // does not simply inherit this environment. A GIT_DIR that leaked through would point git at
    // another repository.
    auto spec = git_command(d.str());
    // the child itself prints what it sees
    auto seen = run_git(d.str(), {"-c", "alias.env=!env", "env"});
    ::unsetenv("GIT_DIR");
    ::unsetenv("CLAUDE_TEST_VAR");
    ASSERT_TRUE(seen) << seen.error();
    for (const char* want : {"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "LC_ALL=C", "GIT_LITERAL_PATHSPECS=1"}) {
        EXPECT_TRUE(has_entry(spec.env, want)) << want;
        // Wrapped in line feeds so the entry must be a whole line of the env output, not part of a
        // longer value.
        EXPECT_NE(seen->find(std::string("\n") + want + "\n"), std::string::npos) << want;
    }
    EXPECT_EQ(seen->find("CLAUDE_TEST_VAR"), std::string::npos);
    EXPECT_EQ(seen->find("/somewhere/else"), std::string::npos);
    EXPECT_EQ(spec.cwd, d.str());
    EXPECT_TRUE(spec.program.ends_with("/git")) << spec.program;
    // no file-system monitor hook, whatever the repository's configuration says
    EXPECT_EQ(spec.args, (std::vector<std::string>{"-c", "core.fsmonitor=false"}));
}

// 400000 bytes go to standard error while 300000 go to standard output. The run finishes only if
// both pipes are drained together, since a child blocked on one full pipe would never close the
// other. The result holds standard output alone.
TEST(GitRunner, LargeOutputOnBothStreams) {
    TempDir d;
    init_repo(d.path);
    auto r = run_git(d.str(), {"-c", "alias.noisy=!head -c 400000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o", "noisy"});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), 300000u);
    auto c = run_git_combined(d.str(), {"-c", "alias.mixed=!printf 'out'; printf 'err\\n' >&2; exit 1", "mixed"});
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error(), "outerr");  // joined without a separator, trimmed
}
