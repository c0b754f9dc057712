/*
 * Tests how the launcher builds the search path and environment for child tools, finds a tool by
 * name and runs it with its arguments passed unchanged, with no shell in between.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "main/launcher.hpp"

using namespace kelvo;

TEST(ToolPath, CleansPathAndAppendsUserFolders) {
    // Empty, relative and repeated entries are dropped, keeping the first occurrence; "/bin" and
    // "/bin/" count as different entries, and five folders under the home are then added in a
    // fixed order.
    EXPECT_EQ(compute_tool_path("/usr/bin::/bin:/usr/bin:rel/dir:/bin/", "/home/u"),
              "/usr/bin:/bin:/bin/:/home/u/.kelvo/bin:/home/u/.local/bin:/home/u/.grok/bin:/home/u/.npm-global/bin:"
              "/home/u/.cargo/bin");
    // a user folder already listed is not added twice
    EXPECT_EQ(compute_tool_path("/home/u/.local/bin", "/home/u"),
              "/home/u/.local/bin:/home/u/.kelvo/bin:/home/u/.grok/bin:/home/u/.npm-global/bin:/home/u/.cargo/bin");
    // With no home nothing is added; with neither value the path is empty.
    EXPECT_EQ(compute_tool_path("/usr/bin", std::nullopt), "/usr/bin");
    EXPECT_EQ(compute_tool_path(std::nullopt, std::nullopt), "");
}

TEST(ToolPath, AgentVariablesAreRemovedCaseSensitively) {
    ::setenv("CLAUDE", "1", 1);
    ::setenv("CLAUDECODE", "1", 1);
    ::setenv("CODEX_SANDBOX_X", "1", 1);
    ::setenv("GROK_SESSION", "1", 1);
    ::setenv("claude_lower", "1", 1);
    ::setenv("CODEX_OTHER", "1", 1);
    // Names are matched case-sensitively and by prefix: CODEX_SANDBOX_X is removed but CODEX_OTHER
    // is not, and the lower-case name stays.
    auto names = agent_env_vars();
    for (const char* n : {"CLAUDE", "CLAUDECODE", "CODEX_SANDBOX_X", "GROK_SESSION"})
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
    for (const char* n : {"claude_lower", "CODEX_OTHER"})
        EXPECT_EQ(std::find(names.begin(), names.end(), n), names.end()) << n;
    // The result keeps the passed entries, leaves out the agent variables and holds exactly one
    // PATH entry.
    auto env = tool_environment({"TERM=xterm"});
    int paths = 0;
    for (const auto& e : env) {
        EXPECT_NE(e.rfind("CLAUDE", 0), 0u) << e;
        EXPECT_NE(e.rfind("GROK_SESSION", 0), 0u) << e;
        paths += e.rfind("PATH=", 0) == 0;
    }
    EXPECT_EQ(paths, 1);
    EXPECT_NE(std::find(env.begin(), env.end(), "TERM=xterm"), env.end());
    EXPECT_NE(std::find(env.begin(), env.end(), "claude_lower=1"), env.end());
}

TEST(ToolPath, FindToolAndRunArgumentsVerbatim) {
    auto sh = find_tool("sh");
    ASSERT_TRUE(sh.has_value());
    EXPECT_FALSE(find_tool("no-such-tool-kelvo"));
    // A name with a path part is refused even when it would lead to an existing program.
    EXPECT_FALSE(find_tool("../sh"));
    auto spec = tool_command("printf");
    // Semicolons, $( ), quotes and blank strings reach printf as they stand; a shell would have
    // split or expanded them.
    spec.args = {"%s|", "a;b", "$(echo x)", "'q' \"d\"", "  "};
    auto out = platform::run_capture(spec);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->out, "a;b|$(echo x)|'q' \"d\"|  |");
    auto missing = tool_command("no-such-tool-kelvo");
    auto r = platform::run_capture(missing);
    ASSERT_FALSE(r);
    // A missing program fails when run, with the system's error text and error number 2.
    EXPECT_EQ(r.error(), "no-such-tool-kelvo: No such file or directory (os error 2)");
}
