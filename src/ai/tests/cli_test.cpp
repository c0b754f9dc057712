// The agent tools, faked by shell scripts in a throwaway ~/.local/bin: the provider list, the
// argument vectors of one-shot completions, the time limit, the error texts and the session list.
#include <gtest/gtest.h>

#include "ai/claude_sessions.hpp"
#include "ai/run_cli.hpp"
#include "ai/tests/ai_test_support.hpp"
#include "main/launcher.hpp"

using namespace kelvo;
using namespace kelvo::ai;
using namespace kelvo::ai::testing;

namespace {

// Tests ai_providers, ai_complete, ai_claude_sessions and run_cli against shell scripts that
// Home::tool writes into the test home's bin folder. Most scripts record their arguments, working
// folder, standard input and two variables into record-NAME files, which the tests read back to
// see exactly what each tool was given. Tests start with remove_tools so scripts from earlier
// tests cannot answer. The static flag runs set_up(false) once at static initialization; call is
// used here without an app argument.
const bool ready = (set_up(false), true);

// Base path of one tool's record; the script adds .args, .cwd, .in and .env to it.
fs::path record(const std::string& tool) { return Home::get().dir.path / ("record-" + tool); }

// A tool that writes its arguments, folder, input and one variable to record-NAME, then prints
// `out` and exits with `code`.
void recording_tool(const std::string& name, const std::string& out = "reply", int code = 0,
                    const std::string& extra = "") {
    const std::string rec = record(name).string();
    // printf '%s\0' ends each argument with a NUL, so arguments holding spaces, quotes or newlines
    // split back exactly. cat saves whatever arrived on standard input. ${VAR-unset} tells an
    // unset variable from an empty one. out sits inside single quotes, so it must not contain one.
    Home::get().tool(name, "printf '%s\\0' \"$@\" > '" + rec + ".args'\npwd > '" + rec + ".cwd'\ncat > '" + rec +
                               ".in'\nprintf '%s' \"${MAX_THINKING_TOKENS-unset}|${CLAUDE_TEST_MARK-unset}\" > '" + rec +
                               ".env'\n" + extra + "printf '%s' '" + out + "'\nexit " + std::to_string(code) + "\n");
}

// Recovers the argument vector the tool last received, one entry per NUL-terminated field.
std::vector<std::string> args_of(const std::string& tool) { return split_nul(slurp(record(tool).string() + ".args")); }

Json complete_args(const std::string& provider, const std::string& prompt, const std::string& cwd, const Json& model) {
    Json a{{"provider", provider}, {"prompt", prompt}, {"cwd", cwd}};
    // A null model leaves the key out, so "no model" and a given model can both be tested.
    if (!model.is_null()) a["model"] = model;
    return a;
}

// Alive and not merely a zombie waiting for a parent that reaps it.
bool running(pid_t pid) {
    // /proc/PID/stat puts the state letter two characters after the last ')'. Searching from the
    // end copes with command names containing ')'. For "123 (sleep) S", the ')' is at index 10, so
    // index 12 holds 'S'.
    auto stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return !stat.empty() && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Mixes command substitution, backticks, both quote kinds, a backslash, shell operators and a
// newline, so any shell expansion of the prompt would change it or create the file its $(touch
// ...) names.
const std::string kHostilePrompt = "fix $(touch /tmp/kelvo-pwned) `id` \"quoted\" 'single' \\ & | ; > x\nline two";

}  // namespace

TEST(Providers, ListFollowsToolsAndKey) {
    Home::get().remove_tools();
    Home::get().settings("");
    // With no tools and no key, all five entries are unavailable, in this fixed order, each with
    // its own hint.
    const std::string none =
        R"([{"id":"kelvo","name":"Kelvo AI","kind":"cli","available":false,"detail":"`kelvo` is not installed. Install it from this tab, or get the Kelvo installer from https://kelvoide.dev/download/installer/."},)"
        R"({"id":"claude","name":"Claude Code","kind":"cli","available":false,"detail":"`claude` is not on your PATH. Install the CLI and sign in from a terminal."},)"
        R"({"id":"codex","name":"Codex","kind":"cli","available":false,"detail":"`codex` is not on your PATH. Install the CLI and sign in from a terminal."},)"
        R"({"id":"grok","name":"Grok","kind":"cli","available":false,"detail":"`grok` is not on your PATH. Install the CLI and sign in from a terminal."},)"
        R"({"id":"openrouter","name":"OpenRouter","kind":"api","available":false,"detail":"Add an API key in Settings."}])";
    EXPECT_EQ(call("ai_providers", Json::object()), none);

    // a blank key is no key; a non-executable file is no tool
    Home::get().settings(" \t\n ");
    // Written by spit rather than tool, so the file exists but is not executable.
    spit(Home::get().bin() / "codex", "not a program");
    EXPECT_EQ(call("ai_providers", Json::object()), none);

    Home::get().tool("claude", "exit 0\n");
    Home::get().tool("kelvo", "exit 0\n");
    // A set key with an empty model makes openrouter available with an empty detail.
    Home::get().settings("k", {{"openrouter_model", ""}});
    auto list = Json::parse(call("ai_providers", Json::object()));
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0]["available"], true);
    // An installed tool's detail is the full path of the script that was found.
    EXPECT_EQ(list[0]["detail"], (Home::get().bin() / "kelvo").string());
    EXPECT_EQ(list[1]["available"], true);
    EXPECT_EQ(list[1]["detail"], (Home::get().bin() / "claude").string());
    EXPECT_EQ(list[2]["available"], false);
    EXPECT_EQ(list[4], Json::parse(R"({"id":"openrouter","name":"OpenRouter","kind":"api","available":true,"detail":""})"));
    Home::get().settings("k", {{"openrouter_model", " some/model "}});
    // The detail repeats the model setting verbatim, spaces included.
    EXPECT_EQ(Json::parse(call("ai_providers", Json::object()))[4]["detail"], " some/model ");
}

TEST(Complete, UnknownProvidersStartNothing) {
    Home::get().remove_tools();
    const auto marker = Home::get().dir.path / "started";
    // Every script that could be matched by mistake touches the marker, so its absence proves none
    // ran.
    for (const char* tool : {"kelvo", "claude", "Claude"}) Home::get().tool(tool, "touch '" + marker.string() + "'\n");
    // Matching is exact: "kelvo" is listed as a provider but has no completion, and "Claude", ""
    // and "grok " are rejected without trimming or case folding.
    for (const char* provider : {"kelvo", "Claude", "", "grok "})
        EXPECT_EQ(call("ai_complete", complete_args(provider, "p", "/", nullptr)),
                  std::string("ERR:unknown provider ") + provider);
    EXPECT_FALSE(fs::exists(marker));
}

TEST(Complete, EachToolGetsItsArgumentsAsGiven) {
    Home::get().remove_tools();
    // claude_model is set but the claude cases still expect haiku, while grok falls back to
    // grok-set when no model is given.
    Home::get().settings("", {{"grok_model", "grok-set"}, {"codex_model", ""}, {"claude_model", "ignored"}});
    const std::string folder = (Home::get().dir.path / "proj dir").string();
    fs::create_directories(folder);
    spit(Home::get().dir.path / "a-file", "x");
    ::setenv("CLAUDE_TEST_MARK", "inherited", 1);
    for (const char* tool : {"claude", "grok", "codex"}) recording_tool(tool, "  reply of the tool \n\n");

    struct Case {
        const char* provider;
        std::string cwd;
        Json model;
        std::string want_cwd;
        std::vector<std::string> want_args;
        bool prompt_on_stdin;
    } cases[] = {
        {"claude", folder, nullptr, folder,
         {"-p", "--output-format", "text", "--model", "haiku", "--tools", "", "--strict-mcp-config",
          "--disable-slash-commands", "--no-session-persistence"},
         true},
        {"claude", folder, "  opus 4 \t", folder,
         {"-p", "--output-format", "text", "--model", "opus 4", "--tools", "", "--strict-mcp-config",
          "--disable-slash-commands", "--no-session-persistence"},
         true},
        {"claude", folder, "   ", folder,
         {"-p", "--output-format", "text", "--model", "haiku", "--tools", "", "--strict-mcp-config",
          "--disable-slash-commands", "--no-session-persistence"},
         true},
        {"grok", "/nonexistent/folder", nullptr, "/",
         {"--output-format", "plain", "--no-plan", "--disable-web-search", "--no-subagents", "--cwd", "/", "-m",
          "grok-set", "-p", kHostilePrompt},
         false},
        {"grok", folder, "g-2; rm -rf /", folder,
         {"--output-format", "plain", "--no-plan", "--disable-web-search", "--no-subagents", "--cwd", folder, "-m",
          "g-2; rm -rf /", "-p", kHostilePrompt},
         false},
        {"grok", Home::get().dir / "a-file", nullptr, "/",
         {"--output-format", "plain", "--no-plan", "--disable-web-search", "--no-subagents", "--cwd", "/", "-m",
          "grok-set", "-p", kHostilePrompt},
         false},
    };
    for (const auto& c : cases) {
        // The tool's padded reply comes back trimmed and as a JSON string.
        EXPECT_EQ(call("ai_complete", complete_args(c.provider, kHostilePrompt, c.cwd, c.model)), "\"reply of the tool\"")
            << c.provider << " " << c.model;
        EXPECT_EQ(args_of(c.provider), c.want_args) << c.provider << " " << c.model;
        EXPECT_EQ(slurp(record(c.provider).string() + ".cwd"), c.want_cwd + "\n");
        EXPECT_EQ(slurp(record(c.provider).string() + ".in"), c.prompt_on_stdin ? kHostilePrompt : "");
        // the agents' own variables never reach a tool; claude runs without extended thinking
        EXPECT_EQ(slurp(record(c.provider).string() + ".env"),
                  std::string(c.provider) == "claude" ? "0|unset" : "unset|unset");
    }
    ::unsetenv("CLAUDE_TEST_MARK");
    // The prompt's command substitution never ran, so no shell expanded it.
    EXPECT_FALSE(fs::exists("/tmp/kelvo-pwned"));
}

TEST(Complete, CodexAnswersItsReplyFileElseItsOutput) {
    Home::get().remove_tools();
    Home::get().settings("", {{"codex_model", "c-set"}});
    const std::string folder = Home::get().dir.path.string();
    // writes the file named after -o; the text comes from $HOME/codex-file (missing: no file)
    recording_tool("codex", " printed ", 0,
                   "out=''; prev=''; for a in \"$@\"; do [ \"$prev\" = -o ] && out=\"$a\"; prev=\"$a\"; done\n"
                   "[ -f \"$HOME/codex-file\" ] && cp \"$HOME/codex-file\" \"$out\"\n"
                   "printf '%s' \"$out\" > \"$HOME/codex-out-path\"\n");
    struct Case {
        const char* what;
        std::optional<std::string> file;
        Json model;
        std::string want;
    } cases[] = {
        {"file", "\n  feat: from the file \n", nullptr, "feat: from the file"},
        {"blank file", " \n\t", "  m-given ", "printed"},
        {"no file", std::nullopt, nullptr, "printed"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        fs::remove(Home::get().dir.path / "codex-file", ec);
        if (c.file) spit(Home::get().dir.path / "codex-file", *c.file);
        // A non-blank reply file wins, trimmed. A blank file or no file falls back to standard
        // output, which is trimmed too.
        EXPECT_EQ(call("ai_complete", complete_args("codex", "the prompt", folder, c.model)), Json(c.want).dump()) << c.what;
        auto args = args_of("codex");
        auto reply_path = slurp(Home::get().dir.path / "codex-out-path");
        std::vector<std::string> want = {"exec",  "--skip-git-repo-check", "--ephemeral", "-s", "read-only", "--color",
                                         "never", "-C", folder, "-o", reply_path};
        // The model comes after the reply path and is trimmed; "-" ends the list, and the .in
        // record shows the prompt arrives on standard input.
        want.insert(want.end(), {"-m", c.model.is_null() ? "c-set" : "m-given", "-"});
        EXPECT_EQ(args, want) << c.what;
        // The reply file's name includes this process's id.
        EXPECT_EQ(fs::path(reply_path).filename(), "kelvo-ide-codex-" + std::to_string(::getpid()) + ".txt");
        // the reply lives in a private folder of its own, gone once the reply is read
        EXPECT_EQ(fs::path(reply_path).parent_path().filename().string().rfind("kelvo-ide-codex-", 0), 0u);
        EXPECT_FALSE(fs::exists(fs::path(reply_path).parent_path())) << c.what;
        EXPECT_EQ(slurp(record("codex").string() + ".in"), "the prompt");
    }
}

TEST(RunCli, ExitCodesOutputAndStartFailures) {
    Home::get().remove_tools();
    std::string wide(5000, 'e');
    struct Case {
        const char* what;
        std::string body;
        std::string want;  // "ERR:" and the error, or the answer
    } cases[] = {
        {"silent failure", "exit 1\n", "ERR:"},
        {"standard error first", "echo out; echo '  err text  ' >&2; exit 3\n", "ERR:err text"},
        {"standard output when no error text", "printf '\\n out only \\n'; exit 2\n", "ERR:out only"},
        {"long error cut to 2000 characters", "printf '  " + wide + "' >&2; exit 1\n", "ERR:" + wide.substr(0, 2000)},
        {"wide characters counted as characters", "i=0; while [ $i -lt 2100 ]; do printf 'é' >&2; i=$((i+1)); done; exit 1\n",
         "ERR:" + [] { std::string s; for (int i = 0; i < 2000; ++i) s += "é"; return s; }()},
        {"success untrimmed", "printf ' a \\n'; echo ignored >&2\n", " a \n"},
        {"invalid bytes replaced", "printf 'a\\377b'\n", "a\xEF\xBF\xBD" "b"},
        {"killed by a signal", "kill -9 $$\n", "ERR:"},
    };
    for (const auto& c : cases) {
        Home::get().tool("t", c.body);
        // std::nullopt sends no input; the result holds either the output or an error text.
        auto r = run_cli(tool_command("t"), std::nullopt);
        EXPECT_EQ(r ? r.value() : "ERR:" + r.error(), c.want) << c.what;
    }
    auto missing = run_cli(tool_command("grok"), std::string("input"));
    ASSERT_FALSE(missing);
    // A tool that cannot be started yields an error naming the tool and the OS error, and
    // ai_complete passes it through unchanged.
    EXPECT_EQ(missing.error(), "cannot start \"grok\": No such file or directory (os error 2)");
    EXPECT_EQ(call("ai_complete", complete_args("grok", "p", "/", nullptr)),
              "ERR:cannot start \"grok\": No such file or directory (os error 2)");
}

TEST(RunCli, LargeInputAndOutputDoNotBlock) {
    Home::get().tool("t", "cat\n");
    // 3 << 20 is 3 MiB, far more than a pipe holds, so input must be written while output is read
    // or both sides would block.
    std::string big(3 << 20, 'x');
    auto r = run_cli(tool_command("t"), big);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), big.size());
    // a tool that never reads its input still answers
    Home::get().tool("t", "echo done\n");
    // This tool exits without reading its input, and the large write must not hang or turn into a
    // failure.
    r = run_cli(tool_command("t"), big);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "done\n");
}

TEST(RunCli, TimeLimitStopsTheToolAndWhatItStarted) {
    const auto pidfile = Home::get().dir.path / "child.pid";
    // The tool starts a 30 s sleep in the background, records its pid and waits for it, so only
    // the limit can end the run.
    Home::get().tool("t", "sleep 30 & echo $! > '" + pidfile.string() + "'\necho partial\nwait\n");
    auto start = std::chrono::steady_clock::now();
    // The partial output is discarded, and the 600 ms to 3 s window shows the stop comes at the
    // limit, not at the sleep's end.
    auto r = run_cli(tool_command("t"), std::string("unread input"), 600ms);
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The provider took too long and was stopped.");
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 3s);
    pid_t child = std::stoi(slurp(pidfile));
    // Polls for up to 1 s, since the stop must also end processes the tool started, not just the
    // tool.
    for (int i = 0; i < 100 && running(child); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(running(child)) << "the tool's own child outlived the stop";

    // a run that ends inside the limit is answered normally
    Home::get().tool("t", "sleep 0.2; echo in time\n");
    r = run_cli(tool_command("t"), std::nullopt, 2s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "in time\n");
}

TEST(RunCli, ToolThatLeavesAHelperHoldingItsOutputStillAnswers) {
    const auto pidfile = Home::get().dir.path / "helper.pid";
    // The background helper inherits standard output and holds it open for 60 s, so the answer
    // must come when the tool exits, not when the pipe closes.
    Home::get().tool("t", "echo answer\n(sleep 60) &\necho $! > '" + pidfile.string() + "'\nexit 0\n");
    auto start = std::chrono::steady_clock::now();
    auto r = run_cli(tool_command("t"), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "answer\n");
    ::kill(std::stoi(slurp(pidfile)), SIGKILL);
}

TEST(ClaudeSessions, ReadsTheToolsList) {
    Home::get().remove_tools();
    const auto fixtures = Home::get().dir.path / "sessions";
    // The script prints the fixture file and exits with the code stored in the code file, 0 when
    // that file is missing.
    recording_tool("claude", "", 0, "cat \"$HOME/sessions/current.json\"\nexit $(cat \"$HOME/sessions/code\" 2>/dev/null || echo 0)\n");
    struct Case {
        const char* what;
        std::string output;
        std::string want;
    } cases[] = {
        {"empty list", " \n[ ]\n ", "[]"},
        {"only an id", R"([{"id":"s1"}])", R"([{"id":"s1","name":"","cwd":"","state":"","started_at":0}])"},
        {"whole sessions, extra keys ignored, order kept",
         R"([{"startedAt":1700000000123,"state":"done","cwd":"/home/u/proj","name":"fix tests","id":"b","status":"idle","startedAt2":null},
             {"id":"a","cwd":"/srv/x\\y","startedAt":18446744073709551615}])",
         R"([{"id":"b","name":"fix tests","cwd":"/home/u/proj","state":"done","started_at":1700000000123},)"
         R"({"id":"a","name":"","cwd":"/srv/x\\y","state":"","started_at":18446744073709551615}])"},
        {"repeated unknown key", R"([{"id":"a","x":1,"x":2}])", R"([{"id":"a","name":"","cwd":"","state":"","started_at":0}])"},
        {"empty output", "", "ERR:claude agents --json: parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
        {"two arrays", "[] []", "ERR:claude agents --json: parse error at line 1, column 4: syntax error while parsing value - unexpected '['; expected end of input"},
        {"fraction", R"([{"id":"a","startedAt":1.5}])", "ERR:claude agents --json: invalid type: floating point `1.5`, expected u64"},
        {"exponent", R"([{"id":"a","startedAt":1e3}])", "ERR:claude agents --json: invalid type: floating point `1000.0`, expected u64"},
        {"negative", R"([{"id":"a","startedAt":-1}])", "ERR:claude agents --json: invalid value: integer `-1`, expected u64"},
        {"null name", R"([{"id":"a","name":null}])", "ERR:claude agents --json: invalid type: null, expected a string"},
        {"number element", R"([{"id":"a"},3])", "ERR:claude agents --json: invalid type: integer `3`, expected struct ClaudeSession"},
        {"repeated key", R"([{"id":"a","name":"n","id":"b"}])", "ERR:claude agents --json: duplicate field `id`"},
        {"object, not a list", R"({"id":"a"})", "ERR:claude agents --json: invalid type: map, expected a sequence"},
        {"not installed right", "", "ERR:claude: command failed"},
    };
    for (const auto& c : cases) {
        spit(fixtures / "current.json", c.output);
        std::string what = c.what;
        spit(fixtures / "code", what == "not installed right" ? "1" : "0");
        // For this case the tool exits 1, and its trimmed output becomes the error text.
        if (what == "not installed right") spit(fixtures / "current.json", "claude: command failed\n");
        EXPECT_EQ(call("ai_claude_sessions", Json::object()), c.want) << c.what;
        // Every case runs the tool with exactly these three arguments and nothing on standard
        // input.
        EXPECT_EQ(args_of("claude"), (std::vector<std::string>{"agents", "--json", "--all"}));
        EXPECT_EQ(slurp(record("claude").string() + ".in"), "");
    }
    Home::get().remove_tools();
    // With no claude tool at all, the start failure is reported as is.
    EXPECT_EQ(call("ai_claude_sessions", Json::object()), "ERR:cannot start \"claude\": No such file or directory (os error 2)");
}
