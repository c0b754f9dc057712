// The ten file commands reached through the dispatcher: argument checks, answers as JSON, and
// the folder picker's three answers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

#include "fsops/file_commands.hpp"
#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "files_test_support.hpp"

namespace fs = std::filesystem;
using namespace kelvo;
using kelvo::testing::slurp;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

namespace {

// A dialog double whose pick_folder returns whatever answer holds. By default that is an empty
// optional.
struct ScriptedDialogs : HeadlessDialogs {
    Result<std::optional<std::string>> answer = std::optional<std::string>();
    Result<std::optional<std::string>> pick_folder() override { return answer; }
};

struct Harness {
    // The file commands are registered before the first call reaches the dispatcher.
    Harness() { install_file_commands(); }
    // Dispatches one command and turns the result into a single string. It blocks on the future
    // until the callback has filled the promise, so p stays alive while the callback refers to it.
    // If no command has this name it returns NOTFOUND. A success gives the compact JSON dump, and
    // an error gives ERR: followed by its text.
    std::string call(const std::string& name, Json args = Json::object()) {
        std::promise<Result<Json>> p;
        auto f = p.get_future();
        if (!dispatch_command(app, name, std::move(args), [&](Result<Json> r) { p.set_value(std::move(r)); }))
            return "NOTFOUND";
        auto r = f.get();
        return r ? r->dump() : "ERR:" + r.error();
    }
    // dialogs is declared before app, so it is built first and can be passed into app's
    // constructor.
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    App app{std::make_shared<PrintingEventSink>(false), dialogs};
};

}  // namespace

TEST(FileCommands, MainRoadThroughTheDispatcher) {
    Harness h;
    TempDir t;
    const std::string f = t / "src/main.c";
    // fs_write answers with JSON null, and it creates the missing src folder.
    EXPECT_EQ(h.call("fs_write", {{"path", f}, {"content", "int main;\n"}}), "null");
    // The size is 10, the byte count of "int main;\n".
    EXPECT_EQ(h.call("fs_read", {{"path", f}}), R"({"content":"int main;\n","binary":false,"size":10})");
    EXPECT_EQ(h.call("fs_create", {{"path", t / "src/sub"}, {"isDir", true}}), "null");
    EXPECT_EQ(h.call("fs_create", {{"path", t / "src/sub"}, {"isDir", true}}), "ERR:" + t / "src/sub" + " already exists");
    EXPECT_EQ(h.call("fs_rename", {{"from", f}, {"to", t / "src/sub/main.c"}}), "null");
    // A folder's listed size depends on the filesystem, so it is read with lstat rather than
    // written as a fixed number.
    struct stat st;
    ASSERT_EQ(::lstat((t / "src/sub").c_str(), &st), 0);
    EXPECT_EQ(h.call("fs_list", {{"path", t / "src"}}),
              R"([{"name":"sub","path":")" + t / "src/sub" + R"(","is_dir":true,"is_symlink":false,"size":)" +
                  std::to_string(st.st_size) + "}]");
    // The trailing slash is dropped from the resolved path.
    EXPECT_EQ(h.call("fs_resolve", {{"path", t / "src/sub/"}}),
              R"({"path":")" + t / "src/sub" + R"(","name":"sub","is_dir":true})");
    // A mailto link is refused before anything is started.
    EXPECT_EQ(h.call("open_external", {{"target", "mailto:x@y"}}), "ERR:only web links and files can be opened");
}

TEST(FileCommands, ArgumentsAreCheckedBeforeAnyBody) {
    Harness h;
    TempDir t;
    struct Case {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"fs_read", Json::object(), "invalid args `path` for command `fs_read`: command fs_read missing required key path"},
        {"fs_write", {{"path", t / "x"}}, "invalid args `content` for command `fs_write`: command fs_write missing required key content"},
        {"fs_create", {{"path", t / "x"}, {"isDir", "yes"}},
         "invalid args `isDir` for command `fs_create`: invalid type: string \"yes\", expected a boolean"},
        {"fs_rename", {{"from", 1}, {"to", t / "x"}}, "invalid args `from` for command `fs_rename`: invalid type: integer `1`, expected a string"},
    };
    // Each error names the key, the command and the reason, and no command body runs.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), "ERR:" + c.error) << c.name;
    // fs_write was missing its content, so x must not have been created.
    EXPECT_FALSE(fs::exists(t / "x"));
    // Command names are matched with case, so FS_READ is unknown.
    EXPECT_EQ(h.call("FS_READ", {{"path", "/"}}), "NOTFOUND");
}

TEST(FileCommands, APathWithANulNamesNothing) {
    Harness h;
    TempDir t;
    const std::string cut = t / "a";
    // A NUL byte sits after a, so a C-level call would see only the path to a.
    const std::string sneaky = cut + std::string(1, '\0') + "/b";
    for (const char* name : {"fs_write", "fs_create", "fs_read", "fs_list", "fs_delete"}) {
        // The same arguments go to each command, and extra keys are simply ignored.
        Json args = {{"path", sneaky}, {"content", "x"}, {"isDir", false}};
        EXPECT_EQ(h.call(name, args), "ERR:" + Json(sneaky).get<std::string>() + ": file name contained an unexpected NUL byte")
            << name;
    }
    // Only the start of the text is checked. It must begin with the cut path.
    EXPECT_EQ(h.call("fs_rename", {{"from", t / "x"}, {"to", sneaky}}).rfind("ERR:" + cut, 0), 0u);
    // No command acted on the shortened path.
    EXPECT_FALSE(fs::exists(cut)) << "the name before the NUL was never touched";
    // fs_resolve has no error of its own: such a path is no folder
    EXPECT_NE(h.call("fs_resolve", {{"path", sneaky}}).find("\"is_dir\":false"), std::string::npos);
}

TEST(FileCommands, PickFolderAnswers) {
    Harness h;
    // An empty optional, meaning no folder was chosen, comes back as JSON null.
    h.dialogs->answer = std::optional<std::string>();
    EXPECT_EQ(h.call("pick_folder"), "null");
    h.dialogs->answer = std::optional<std::string>("/home/me/Proj\\ect");
    // The backslash is escaped in the JSON string.
    EXPECT_EQ(h.call("pick_folder"), R"("/home/me/Proj\\ect")");
    h.dialogs->answer = Error{"no window"};
    // A dialog error is passed through unchanged.
    EXPECT_EQ(h.call("pick_folder"), "ERR:no window");
}
