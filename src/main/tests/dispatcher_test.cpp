/*
 * Tests the command dispatcher through a headless App: the size and kind mix of the command table,
 * exact name lookup, the texts of argument rejections, optional arguments, the built-in commands,
 * how exceptions thrown in bodies become error texts, and that blocking commands run at the same
 * time. Each call waits on a promise that the dispatch callback fills, so the answer is read the
 * same way whether a body runs inline or on another thread.
 */
#include <gtest/gtest.h>

#include <future>

#include "main/builtins.hpp"
#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/states.hpp"

using namespace kelvo;

namespace {

// The App is built first, then the built-in bodies are installed, so every harness sees them
// whichever test ran before.
struct Harness {
    Harness() : app(std::make_shared<PrintingEventSink>(false), std::make_shared<HeadlessDialogs>()) {
        install_builtin_commands();
    }
    // Gives the answer, or the rejection text prefixed with "ERR:"; "NOTFOUND" for unknown names.
    std::string call(const std::string& name, Json args = Json::object()) {
        std::promise<Result<Json>> p;
        auto f = p.get_future();
        // A false return means the name is not in the table; the future is not waited on in that
        // case.
        if (!dispatch_command(app, name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }))
            return "NOTFOUND";
        auto r = f.get();
        // An answer is compared in its wire text, so tests match exact JSON text rather than
        // values.
        return r ? to_wire(*r) : "ERR:" + r.error();
    }
    App app;
};

}  // namespace

TEST(Dispatcher, TableHasAllCommandsWithTheirKinds) {
    const auto& t = command_table();
    // 49 commands split as 13 sync, 4 task and 32 blocking; the three counts add up to the total,
    // so adding a command changes the total and one of the kind counts.
    EXPECT_EQ(t.size(), 49u);
    int sync = 0, task = 0, blocking = 0;
    for (const auto& c : t) {
        sync += c.kind == CommandKind::Sync;
        task += c.kind == CommandKind::Task;
        blocking += c.kind == CommandKind::Blocking;
    }
    EXPECT_EQ(sync, 13);
    EXPECT_EQ(task, 4);
    EXPECT_EQ(blocking, 32);
}

TEST(Dispatcher, NamesMatchExactly) {
    Harness h;
    // Lookup is exact: a different case, a trailing space and the empty name each miss, and the
    // not-found text repeats the name as given.
    EXPECT_EQ(h.call("FS_READ", Json::object()), "NOTFOUND");
    EXPECT_EQ(h.call("fs_read ", Json::object()), "NOTFOUND");
    EXPECT_EQ(h.call(""), "NOTFOUND");
    EXPECT_EQ(not_found_text("FS_READ"), "Command FS_READ not found");
}

// Each case names a command, its arguments as JSON text and the required start of the answer; the
// count cases cover a negative, a fraction and 4294967296, one past the largest 32-bit unsigned
// value, and an array in place of an object is reported against the first key.
TEST(Dispatcher, ArgumentErrorsUseTheBridgeTexts) {
    Harness h;
    struct Case {
        const char* name;
        const char* args;
        const char* want_prefix;
    } cases[] = {
        {"fs_read", "{}", "ERR:invalid args `path` for command `fs_read`: command fs_read missing required key path"},
        {"fs_read", R"({"path": 5})", "ERR:invalid args `path` for command `fs_read`: invalid type: integer `5`"},
        {"fs_read", R"({"path": null})", "ERR:invalid args `path` for command `fs_read`: invalid type: null"},
        {"pty_resize", R"({"id": 1, "cols": 65536, "rows": 10})", "ERR:invalid args `cols` for command `pty_resize`"},
        {"git_log", R"({"repo": "/x", "count": -1})", "ERR:invalid args `count` for command `git_log`"},
        {"git_log", R"({"repo": "/x", "count": 1.5})", "ERR:invalid args `count` for command `git_log`"},
        {"git_log", R"({"repo": "/x", "count": 4294967296})", "ERR:invalid args `count` for command `git_log`"},
        {"git_stage", R"({"repo": "/x", "paths": ["a", 1]})", "ERR:invalid args `paths` for command `git_stage`"},
        {"ui_log", R"({"level": "info"})", "ERR:invalid args `message` for command `ui_log`: command ui_log missing required key message"},
        // decoding follows the table's order: the first bad key is the one reported
        {"git_diff", R"({"staged": "x"})", "ERR:invalid args `repo` for command `git_diff`"},
        {"fs_read", "[1]", "ERR:invalid args `path` for command `fs_read`: expected a value for key `path`"},
    };
    for (const auto& c : cases) {
        // Only a prefix is compared (rfind at 0), so whatever follows the listed text may change
        // without failing a case.
        auto got = h.call(c.name, Json::parse(c.args));
        EXPECT_EQ(got.rfind(c.want_prefix, 0), 0u) << c.name << " " << c.args << " -> " << got;
    }
}

TEST(Dispatcher, OptionalArgumentsMayBeMissingOrNull) {
    auto* spec = find_command("pty_spawn");
    ASSERT_NE(spec, nullptr);
    // check_args gives a true result on rejection, so EXPECT_FALSE means accepted: an optional key
    // may be left out or sent as null.
    EXPECT_FALSE(check_args(*spec, Json::parse(R"({"cwd": "/", "cols": 80, "rows": 24})")));
    EXPECT_FALSE(check_args(*spec, Json::parse(R"({"cwd": "/", "program": null, "args": null, "cols": 80, "rows": 24})")));
    // A present optional of the wrong type is still rejected.
    EXPECT_TRUE(check_args(*spec, Json::parse(R"({"cwd": "/", "program": 3, "cols": 80, "rows": 24})")));
    // numbers built in C++ are signed; in range they fit an unsigned type all the same
    EXPECT_FALSE(check_args(*spec, Json{{"cwd", "/"}, {"cols", 80}, {"rows", 24}}));
    // A negative value for an unsigned argument is rejected even when the JSON was built in C++.
    EXPECT_TRUE(check_args(*spec, Json{{"cwd", "/"}, {"cols", -1}, {"rows", 24}}));
}

TEST(Dispatcher, BuiltIns) {
    Harness h;
    auto info = Json::parse(h.call("app_info"));
    EXPECT_EQ(info["version"], "0.1.0-build.35");
    EXPECT_EQ(info["os"], "linux");
    EXPECT_EQ(info["updates"], true);
    std::vector<std::string> keys;
    for (auto& [k, v] : info.items()) keys.push_back(k);
    // The answer keeps its members in insertion order, and this exact order is part of what is
    // checked.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "home", "shell", "path", "selftest", "os", "updates"}));

    const auto& text = default_commit_instructions();
    // 1512 bytes, 20 line feeds and a fixed last sentence pin the default commit instructions;
    // editing that text means updating these numbers.
    EXPECT_EQ(text.size(), 1512u);
    EXPECT_TRUE(text.ends_with("Output only the commit message."));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
    // The command answers with the same text as a JSON string, so its wire form equals the dump of
    // that string.
    EXPECT_EQ(h.call("default_commit_instructions"), Json(text).dump());
    EXPECT_EQ(h.call("ui_log", {{"level", "info"}, {"message", "hello"}}), "null");
}

TEST(Dispatcher, SelftestFlagFollowsTheEnvironment) {
    Harness h;
    ::setenv("KELVO_IDE_SELFTEST", "", 1);
    // An empty value still counts: only whether the variable is set decides the flag.
    EXPECT_EQ(Json::parse(h.call("app_info"))["selftest"], true);
    ::unsetenv("KELVO_IDE_SELFTEST");
    EXPECT_EQ(Json::parse(h.call("app_info"))["selftest"], false);
}

TEST(Dispatcher, FaultsInBodiesBecomeTaskTexts) {
    Harness h;
    // Replaces the git_init body with one that throws; the exception's message is quoted with its
    // inner quotes escaped, while a throw of a non-exception value gives "panicked" with no
    // message.
    set_command_body("git_init", [](App&, const Args&) -> Result<Json> { throw std::runtime_error("boom \"x\""); });
    auto got = h.call("git_init", {{"path", "/tmp"}});
    // The part between "task " and " panicked" is not fixed, so only the two ends are checked.
    EXPECT_TRUE(got.starts_with("ERR:task ")) << got;
    EXPECT_TRUE(got.ends_with(" panicked with message \"boom \\\"x\\\"\"")) << got;
    set_command_body("git_init", [](App&, const Args&) -> Result<Json> { throw 5; });
    got = h.call("git_init", {{"path", "/tmp"}});
    EXPECT_TRUE(got.ends_with(" panicked")) << got;
}

TEST(Dispatcher, ManyBlockingCallsRunSideBySide) {
    Harness h;
    std::atomic<int> inside{0};
    std::promise<void> release;
    auto gate = release.get_future().share();
    // Every call blocks on the shared gate; if blocking bodies ran one at a time, inside would
    // stop at 1 and the check below would fail.
    set_command_body("git_fetch", [&](App&, const Args&) -> Result<Json> {
        inside++;
        gate.wait();
        return Json("done");
    });
    std::vector<std::promise<Result<Json>>> ps(16);
    for (auto& p : ps)
        dispatch_command(h.app, "git_fetch", {{"repo", "/x"}}, [&p](Result<Json> r) { p.set_value(std::move(r)); });
    // Polls up to 200 times 10 ms, about two seconds, for all 16 bodies to be running.
    for (int i = 0; i < 200 && inside.load() < 16; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(inside.load(), 16);
    // One release opens the gate for all 16 waiting bodies.
    release.set_value();
    for (auto& p : ps) EXPECT_EQ(*p.get_future().get(), "done");
}
