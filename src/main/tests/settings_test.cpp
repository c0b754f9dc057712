// settings.json: the strict reader, the tidying of stored paths, the exact file layout, the key
// protection and the two commands, each against a throwaway configuration folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/settings.hpp"
#include "main/settings_commands.hpp"

namespace fs = std::filesystem;
using namespace kelvo;

namespace {

// Runs at static initialisation, before any test: the session bus points at a path that does not
// exist and DISPLAY is removed, so no test can reach a running desktop session; SetUp asserts the
// flag.
const bool kIsolated = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
    ::unsetenv("DISPLAY");
    return true;
}();

// Reads the whole file as bytes; a missing file gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Truncates and writes in binary mode, so the bytes land exactly as given.
void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kIsolated);
        // mkdtemp replaces the X's in place and creates a fresh folder; canonical resolves any
        // symbolic link in the temporary folder's path, so paths built from root match the tidied
        // paths a load produces.
        char tmpl[] = "/tmp/kelvo-settings-XXXXXX";
        root = ::mkdtemp(tmpl);
        root = fs::canonical(root);
        ::setenv("HOME", (root / "home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        dir = root / "config" / "dev.kelvoide.ide";
        file = dir / "settings.json";
        // Installs the record check and both settings command bodies again for every test.
        install_settings_commands();
    }
    void TearDown() override { fs::remove_all(root); }

    void write_file(const std::string& text) {
        fs::create_directories(dir);
        spit(file, text);
    }
    // The answer as JSON text, or "ERR:" and the rejection text.
    std::string call(const std::string& name, Json args = Json::object()) {
        std::promise<Result<Json>> p;
        auto f = p.get_future();
        // Checks that the name routes; a false return would leave the promise unset and f.get
        // would block.
        EXPECT_TRUE(dispatch_command(app, name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }));
        auto r = f.get();
        // dump gives compact text, so comparisons check exact JSON text.
        return r ? r->dump() : "ERR:" + r.error();
    }
    Json load() { return Json::parse(call("settings_load")); }

    fs::path root, dir, file;
    App app{std::make_shared<PrintingEventSink>(false), std::make_shared<HeadlessDialogs>()};
};

// The exact bytes of a default save: two-space indent, the 24 members in their fixed order, and no
// line feed after the closing brace.
const char* kDefaultsFile = R"({
  "projects": [],
  "active_project": null,
  "openrouter_api_key": "",
  "openrouter_model": "anthropic/claude-sonnet-4.5",
  "kelvo_model": "",
  "claude_model": "",
  "codex_model": "",
  "grok_model": "",
  "kelvo_args": "",
  "claude_args": "",
  "codex_args": "",
  "grok_args": "",
  "commit_provider": "claude",
  "commit_instructions": "",
  "claude_sessions": {},
  "ai_tabs": {},
  "font_size": 13,
  "tab_size": 4,
  "word_wrap": false,
  "theme": "dark",
  "sidebar_width": 280,
  "ai_panel_width": 460,
  "terminal_height": 260,
  "language_servers": true
})";

}  // namespace

TEST_F(SettingsFile, NoFileLoadsTheDefaultsAndWritesNothing) {
    // Tidying the defaults changes nothing, so a load without a file writes no file.
    EXPECT_EQ(load(), settings_to_json(Settings{}));
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(SettingsFile, TheDefaultsAreWrittenInTheExactLayout) {
    ASSERT_EQ(call("settings_save", {{"settings", settings_to_json(Settings{})}}), "null");
    EXPECT_EQ(slurp(file), kDefaultsFile);
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The file is created with mode 0600, and the temporary file has been renamed over, leaving no
    // copy behind.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(fs::exists(dir / "settings.json.tmp"));
}

TEST_F(SettingsFile, SaveThenLoadRoundTripsEveryFieldAndHidesTheKey) {
    fs::create_directories(root / "p1");
    fs::create_directories(root / "p2");
    const std::string p1 = (root / "p1").string(), p2 = (root / "p2").string();
    const std::string key = "sk-or-v1-feedfacecafebeef0123456789";
    // Every field differs from its default: a name with non-ASCII text, quotes, a backslash and a
    // slash, the largest 32-bit font size, a tab size of 0 and a control character in the
    // instructions.
    Json sent = {
        {"projects", Json::array({{{"path", p1}, {"name", "One"}}, {{"path", p2}, {"name", "Двa \"q\" \\ /"}}})},
        {"active_project", p2},
        {"openrouter_api_key", key},
        {"openrouter_model", "openai/gpt-5"},
        {"kelvo_model", "k1"},
        {"claude_model", "opus"},
        {"codex_model", "c1"},
        {"grok_model", "g1"},
        {"kelvo_args", "--a"},
        {"claude_args", "--b \"x y\""},
        {"codex_args", "--c"},
        {"grok_args", "--d"},
        {"commit_provider", "openrouter"},
        {"commit_instructions", "line1\nline2\ttab\x01"},
        {"claude_sessions", {{p2, "s2"}, {p1, "s1"}}},
        {"ai_tabs", {{p1, "codex"}}},
        {"font_size", 4294967295u},
        {"tab_size", 0},
        {"word_wrap", true},
        {"theme", "light"},
        {"sidebar_width", 1},
        {"ai_panel_width", 2},
        {"terminal_height", 3},
        {"language_servers", false},
    };
    ASSERT_EQ(call("settings_save", {{"settings", sent}}), "null");
    std::string text = slurp(file);
    // Neither the whole key nor a fragment of it appears in the file.
    EXPECT_EQ(text.find(key), std::string::npos) << text;
    EXPECT_EQ(text.find("feedfacecafebeef"), std::string::npos);
    EXPECT_NE(text.find("\"line1\\nline2\\ttab\\u0001\""), std::string::npos) << "control characters in lower-case hex";
    EXPECT_NE(text.find("Двa \\\"q\\\" \\\\ /"), std::string::npos) << "non-ASCII and / unchanged";

    // Sent with p2 first; the stored map sorts by key bytes, and p1 sorts before p2.
    Json expect = sent;
    // maps come back in ascending key order
    expect["claude_sessions"] = Json::object();
    expect["claude_sessions"][p1] = "s1";
    expect["claude_sessions"][p2] = "s2";
    EXPECT_EQ(load().dump(), expect.dump());
    // Loading a record with nothing to tidy leaves the file's bytes unchanged.
    EXPECT_EQ(slurp(file), text) << "nothing to tidy, so no rewrite";

    // saving the same key again keeps the stored form; a plain key in the file is read as it stands
    ASSERT_EQ(call("settings_save", {{"settings", sent}}), "null");
    // A second save with the same key writes identical bytes.
    EXPECT_EQ(slurp(file), text);
    Json plain = settings_to_json(Settings{});
    plain["openrouter_api_key"] = "sk-typed-by-hand";
    // A key written in plain form by hand loads as it stands, and the next save stores it in
    // protected form.
    write_file(plain.dump());
    EXPECT_EQ(load()["openrouter_api_key"], "sk-typed-by-hand");
    ASSERT_EQ(call("settings_save", {{"settings", load()}}), "null");
    EXPECT_EQ(slurp(file).find("sk-typed-by-hand"), std::string::npos);
    EXPECT_EQ(load()["openrouter_api_key"], "sk-typed-by-hand");
}

TEST_F(SettingsFile, AKeyThatCannotBeOpenedReadsAsNoneAndSurvivesSaves) {
    Json sent = settings_to_json(Settings{});
    sent["openrouter_api_key"] = "sk-or-v1-locked-away";
    ASSERT_EQ(call("settings_save", {{"settings", sent}}), "null");
    // The protected key is saved, then the key file is moved aside so it can no longer be opened.
    const std::string stored = Json::parse(slurp(file))["openrouter_api_key"];
    fs::rename(dir / "secret.key", root / "secret.key.aside");
    Json got = load();
    // An unreadable key loads as an empty string, and the load does not fail.
    EXPECT_EQ(got["openrouter_api_key"], "");
    got["theme"] = "light";  // any later save from the page carries the empty key
    ASSERT_EQ(call("settings_save", {{"settings", got}}), "null");
    // Saving a record with an empty key keeps the stored protected key rather than wiping it.
    EXPECT_EQ(Json::parse(slurp(file))["openrouter_api_key"], stored);
    fs::rename(root / "secret.key.aside", dir / "secret.key");
    // With the key file back the key opens again, and the theme from the later save is kept.
    EXPECT_EQ(load()["openrouter_api_key"], "sk-or-v1-locked-away");
    EXPECT_EQ(load()["theme"], "light");
}

// Eight threads save at once, each filling the instructions with one letter at its own length,
// 20000 to 27000 bytes.
TEST_F(SettingsFile, ConcurrentSavesNeverLeaveAMixedFile) {
    fs::create_directories(dir);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([this, i] {
            Settings s;
            s.commit_instructions = std::string(20000 + i * 1000, static_cast<char>('a' + i));
            EXPECT_TRUE(save_settings_to(file, s));
        });
    for (auto& t : ts) t.join();
    // The file that remains must parse and hold a single letter throughout, so no save's bytes
    // were mixed with another's.
    auto back = settings_from_text(slurp(file));
    ASSERT_TRUE(back) << back.error();
    const auto& text = back->commit_instructions;
    EXPECT_EQ(text, std::string(text.size(), text[0]));
}

TEST_F(SettingsFile, AFaultyFileReadsAsTheDefaultsAndStaysUntouched) {
    // The object plus 127 arrays is 128 levels, the limit; the second string has 129.
    std::string deep_ok = "{\"x\":" + std::string(127, '[') + std::string(127, ']') + "}";
    std::string deep_bad = "{\"x\":" + std::string(128, '[') + std::string(128, ']') + "}";
    // Faulty records: a fraction, a negative, 4294967296, a repeated known key, text after the
    // record, a byte-order mark, invalid UTF-8, null where no null is allowed, wrong types, a
    // three-element project, a repeated project key, projects as an object, an array form with 25
    // elements, one more than the 24 fields, a bare string, an unclosed object and the empty text.
    const char* faulty[] = {
        R"({"font_size": 12.5})",
        R"({"font_size": -1})",
        R"({"font_size": 4294967296})",
        R"({"theme": "light", "theme": "dark"})",
        R"({"theme": "light"} x)",
        R"({"theme": "light"}{})",
        "\xEF\xBB\xBF{\"theme\": \"light\"}",
        "{\"theme\": \"\xFF\"}",
        R"({"theme": null})",
        R"({"active_project": 5})",
        R"({"word_wrap": "yes"})",
        R"({"claude_sessions": {"a": 1}})",
        R"({"projects": [["/a", "A", "extra"]]})",
        R"({"projects": [{"path": "/a", "path": "/b"}]})",
        R"({"projects": {}})",
        R"([[], null, "", "", "", "", "", "", "", "", "", "", "", "", {}, {}, 13, 4, false, "dark", 1, 2, 3, true, 0])",
        R"("just text")",
        R"({"theme": "light")",
        "",
    };
    std::vector<std::string> cases(std::begin(faulty), std::end(faulty));
    cases.push_back(deep_bad);
    for (const auto& text : cases) {
        write_file(text);
        // Any fault gives the whole default record, never a partly read one.
        EXPECT_EQ(load(), settings_to_json(Settings{})) << text;
        // The faulty file is not rewritten, so whatever was in it is kept.
        EXPECT_EQ(slurp(file), text) << "left on disk unchanged";
    }
    // the limit itself, a repeated unknown key and a repeated map key are fine
    write_file(deep_ok);
    EXPECT_EQ(load(), settings_to_json(Settings{}));
    // Surrounding spaces are allowed, a repeated unknown key is ignored, and a repeated map key
    // keeps its last value.
    write_file(R"( {"zz": 1, "zz": 2, "ai_tabs": {"/p": "a", "/p": "b"}, "theme": "light"} )");
    EXPECT_EQ(load()["ai_tabs"], Json({{"/p", "b"}}));
}

TEST_F(SettingsFile, PartialRecordsTakeTheDefaultsForTheRest) {
    // Carriage return, line feed and tab count as white space around the record; missing members
    // take their defaults.
    write_file("\r\n\t {\"theme\": \"light\"}\n");
    const std::string before = slurp(file);
    Json got = load();
    Json expect = settings_to_json(Settings{});
    expect["theme"] = "light";
    EXPECT_EQ(got, expect);
    EXPECT_EQ(slurp(file), before) << "nothing changed, so nothing rewritten";

    // The array form may be shorter than 24: these four elements fill projects, active_project,
    // the key and the model, and a project there is a [path, name] pair.
    write_file(R"([[["/", "root"]], "/", "", "m"])");
    got = load();
    EXPECT_EQ(got["projects"], Json::array({{{"path", "/"}, {"name", "root"}}}));
    EXPECT_EQ(got["active_project"], "/");
    EXPECT_EQ(got["openrouter_model"], "m");
    EXPECT_EQ(got["commit_provider"], "claude");
}

TEST_F(SettingsFile, LoadTidiesStoredPathsAndRewritesTheFile) {
    fs::create_directories(root / "proj");
    const std::string p = (root / "proj").string();
    Json stored = settings_to_json(Settings{});
    // A trailing slash, "/./" and "/../proj" all tidy to p, so only the first of those three
    // projects stays; a path that does not exist is cleaned without touching the disk and kept.
    stored["projects"] = Json::array({{{"path", p + "/"}, {"name", "first"}},
                                      {{"path", p + "/./"}, {"name", "second"}},
                                      {{"path", p + "/../proj"}, {"name", "third"}},
                                      {{"path", "/nowhere//a/./b/"}, {"name", "gone"}}});
    stored["active_project"] = p + "//";
    // Both session keys tidy to p.
    stored["claude_sessions"] = {{p, "normal"}, {root.string() + "//proj", "doubled"}};
    // Both tab keys tidy to "/x/y" and neither is already in that form; "/x//y" sorts first
    // because "/" comes before "y".
    stored["ai_tabs"] = {{"/x//y", "first"}, {"/x/y/", "second"}};
    write_file(stored.dump());

    Json got = load();
    EXPECT_EQ(got["projects"], Json::array({{{"path", p}, {"name", "first"}}, {{"path", "/nowhere/a/b"}, {"name", "gone"}}}));
    EXPECT_EQ(got["active_project"], p);
    EXPECT_EQ(got["claude_sessions"], Json({{p, "normal"}})) << "the key already in normal form wins";
    EXPECT_EQ(got["ai_tabs"], Json({{"/x/y", "first"}})) << "otherwise the first in key order";
    // The tidied record is written back in place of the stored one.
    EXPECT_EQ(Json::parse(slurp(file)), got) << "the tidied record is written back";
    Settings again = *settings_from_json(got);
    // Tidying an already tidied record reports no change, so the next load will not rewrite the
    // file.
    EXPECT_FALSE(normalize_settings(again));
}

TEST_F(SettingsFile, SaveRejectsAFaultyRecordAndWritesNothing) {
    // A first good save gives a file whose bytes must survive every rejected save.
    ASSERT_EQ(call("settings_save", {{"settings", settings_to_json(Settings{})}}), "null");
    const std::string before = slurp(file);
    // Each rejection names the argument and the command, followed by the reader's own error text.
    struct Case {
        Json settings;
        std::string error;
    } cases[] = {
        {{{"tab_size", -1}},
         "invalid args `settings` for command `settings_save`: invalid value: integer `-1`, expected u32"},
        {{{"font_size", 1.5}},
         "invalid args `settings` for command `settings_save`: invalid type: floating point `1.5`, expected u32"},
        {Json::array({1}), "invalid args `settings` for command `settings_save`: invalid type: integer `1`, expected a sequence"},
        {"text", "invalid args `settings` for command `settings_save`: invalid type: string \"text\", expected struct Settings"},
    };
    for (const auto& c : cases) EXPECT_EQ(call("settings_save", {{"settings", c.settings}}), "ERR:" + c.error);
    EXPECT_EQ(call("settings_save", Json::object()),
              "ERR:invalid args `settings` for command `settings_save`: command settings_save missing required key settings");
    // None of the rejected saves touched the file.
    EXPECT_EQ(slurp(file), before);

    // a project path is stored as sent; the next load tidies it
    Json sent = settings_to_json(Settings{});
    // The save stores the path with its doubled slash; the next load tidies it and rewrites the
    // file.
    sent["projects"] = Json::array({{{"path", root.string() + "//"}, {"name", "r"}}});
    ASSERT_EQ(call("settings_save", {{"settings", sent}}), "null");
    EXPECT_NE(slurp(file).find(root.string() + "//"), std::string::npos);
    EXPECT_EQ(load()["projects"][0]["path"], root.string());
    EXPECT_EQ(slurp(file).find(root.string() + "//"), std::string::npos);
}

TEST_F(SettingsFile, WithoutAConfigurationFolderSavesFailAndLoadsGiveDefaults) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    // With neither variable set there is no configuration folder: a load still gives the defaults,
    // while a save fails.
    EXPECT_EQ(load(), settings_to_json(Settings{}));
    EXPECT_EQ(call("settings_save", {{"settings", settings_to_json(Settings{})}}).rfind("ERR:", 0), 0u);

    // a configuration folder that cannot be made
    ::setenv("XDG_CONFIG_HOME", (root / "blocker").c_str(), 1);
    // A plain file where the folder should be makes creating the folder fail, and the error starts
    // with "cannot create ".
    spit(root / "blocker", "a file where the folder should be");
    EXPECT_EQ(call("settings_save", {{"settings", settings_to_json(Settings{})}}).rfind("ERR:cannot create ", 0), 0u);
}
