/*
 * Tests the git commands through the dispatcher as the page calls them. Harness registers the
 * commands on a headless app and turns each answer into text: JSON on success, "ERR:" and the
 * message on rejection, "NOTFOUND" for an unknown name. One test checks that argument decoding
 * rejects bad shapes before any body runs, one that boundary values reach the bodies, and one
 * walks a fresh repository through init, status, commit, log, branches, diff, discard and the
 * remote commands.
 */
#include <gtest/gtest.h>

#include <future>

#include "git/git_commands.hpp"
#include "git/tests/git_fixture.hpp"
#include "main/dispatcher.hpp"
#include "main/headless.hpp"

using namespace kelvo;
using namespace kelvo::git::testing;

namespace {

struct Harness {
    // The app gets a headless sink and headless dialogs, so no window is needed;
    // install_git_commands registers the names the calls dispatch to.
    Harness() : app(std::make_shared<PrintingEventSink>(false), std::make_shared<HeadlessDialogs>()) {
        install_git_commands();
    }
    // The answer as JSON text, or the rejection text after "ERR:".
    std::string call(const std::string& name, const Json& args) {
        // The promise carries the callback's answer to this thread; f.get() blocks until the
        // command answers.
        std::promise<Result<Json>> p;
        auto f = p.get_future();
        // A false return gives NOTFOUND without waiting on the future.
        if (!dispatch_command(app, name, args, [&](Result<Json> r) { p.set_value(std::move(r)); })) return "NOTFOUND";
        auto r = f.get();
        return r ? to_wire(*r) : "ERR:" + r.error();
    }
    App app;
};

}  // namespace

TEST(GitCommands, DecodingRejectsBeforeGitRuns) {
    Harness h;
    // a folder whose creation would show that git ran
    TempDir d;
    const std::string repo = (d.path / "never").string();
    struct Case {
        const char* name;
        Json args;
        std::string want;
    } cases[] = {
        {"git_status", Json::object(), "invalid args `repo` for command `git_status`: command git_status missing required key repo"},
        {"git_status", {{"repo", nullptr}}, "invalid args `repo` for command `git_status`: invalid type: null, expected a string"},
        {"git_status", {{"repo", 5}}, "invalid args `repo` for command `git_status`: invalid type: integer `5`, expected a string"},
        {"git_status", Json::array({repo}), "invalid args `repo` for command `git_status`: expected a value for key `repo`"},
        {"git_stage", {{"repo", repo}, {"paths", "a"}}, "invalid args `paths` for command `git_stage`: invalid type: string \"a\", expected a sequence"},
        {"git_stage", {{"repo", repo}, {"paths", Json::array({"a", 1})}}, "invalid args `paths` for command `git_stage`: invalid type: integer `1`, expected a string"},
        {"git_unstage", {{"repo", repo}}, "invalid args `paths` for command `git_unstage`: command git_unstage missing required key paths"},
        {"git_discard", {{"repo", repo}, {"tracked", Json::array()}, {"untracked", nullptr}}, "invalid args `untracked` for command `git_discard`: invalid type: null, expected a sequence"},
        {"git_diff", {{"path", 3}, {"staged", "x"}}, "invalid args `repo` for command `git_diff`: command git_diff missing required key repo"},
        {"git_diff", {{"repo", repo}, {"path", "p"}, {"staged", 1}, {"untracked", false}}, "invalid args `staged` for command `git_diff`: invalid type: integer `1`, expected a boolean"},
        {"git_diff_all", {{"repo", repo}, {"staged", "false"}}, "invalid args `staged` for command `git_diff_all`: invalid type: string \"false\", expected a boolean"},
        {"git_show", {{"repo", repo}, {"spec", Json::array()}}, "invalid args `spec` for command `git_show`: invalid type: sequence, expected a string"},
        {"git_commit", {{"repo", repo}, {"message", "m"}}, "invalid args `amend` for command `git_commit`: command git_commit missing required key amend"},
        {"git_checkout", {{"repo", repo}, {"name", "b"}, {"create", "true"}}, "invalid args `create` for command `git_checkout`: invalid type: string \"true\", expected a boolean"},
        {"git_log", {{"repo", repo}}, "invalid args `count` for command `git_log`: command git_log missing required key count"},
        {"git_log", {{"repo", repo}, {"count", nullptr}}, "invalid args `count` for command `git_log`: invalid type: null, expected u32"},
        {"git_log", {{"repo", repo}, {"count", -1}}, "invalid args `count` for command `git_log`: invalid value: integer `-1`, expected u32"},
        {"git_log", {{"repo", repo}, {"count", 1.5}}, "invalid args `count` for command `git_log`: invalid type: floating point `1.5`, expected u32"},
        {"git_log", {{"repo", repo}, {"count", Json::parse("30.0")}}, "invalid args `count` for command `git_log`: invalid type: floating point `30.0`, expected u32"},
        {"git_log", {{"repo", repo}, {"count", Json::parse("1e2")}}, "invalid args `count` for command `git_log`: invalid type: floating point `100.0`, expected u32"},
        {"git_log", {{"repo", repo}, {"count", 4294967296ull}}, "invalid args `count` for command `git_log`: invalid value: integer `4294967296`, expected u32"},
        {"git_log", {{"repo", repo}, {"count", "30"}}, "invalid args `count` for command `git_log`: invalid type: string \"30\", expected u32"},
        {"git_branches", {{"path", repo}}, "invalid args `repo` for command `git_branches`: command git_branches missing required key repo"},
        {"git_push", {{"repo", false}}, "invalid args `repo` for command `git_push`: invalid type: boolean `false`, expected a string"},
        {"git_pull", Json::object(), "invalid args `repo` for command `git_pull`: command git_pull missing required key repo"},
        {"git_fetch", {{"repo", Json::object()}}, "invalid args `repo` for command `git_fetch`: invalid type: map, expected a string"},
        {"git_init", {{"repo", repo}}, "invalid args `path` for command `git_init`: command git_init missing required key path"},
    };
    // Only JSON integers from 0 to 4294967295 pass as count: 30.0 and 1e2 fail as floating point
    // though whole, -1 and 4294967296 as out of range; for git_diff only the missing repo is
    // reported though path and staged are wrong too.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), "ERR:" + c.want) << c.name << " " << c.args.dump();
    // A body running git init at this path would create the folder, so its absence shows the
    // rejections came first.
    EXPECT_FALSE(fs::exists(repo));
}

TEST(GitCommands, AcceptedValuesReachTheBodies) {
    Harness h;
    TempDir d;
    // A temporary folder with no repository: log and show answer empty there instead of failing.
    const std::string outside = d.str();
    const std::string missing = (d.path / "missing").string();
    struct Case {
        const char* name;
        Json args;
        std::string want;
    } cases[] = {
        {"git_log", {{"repo", outside}, {"count", 0u}}, "[]"},
        {"git_log", {{"repo", outside}, {"count", 4294967295u}}, "[]"},
        {"git_show", {{"repo", outside}, {"spec", ""}}, "\"\""},
        {"git_discard", {{"repo", missing}, {"tracked", Json::array()}, {"untracked", Json::array()}}, "null"},
        {"git_commit", {{"repo", missing}, {"message", " \n"}, {"amend", false}}, "ERR:The commit message is empty."},
        {"git_init", {{"path", missing}}, "ERR:git: No such file or directory (os error 2)"},
        {"git_checkout", {{"repo", outside}, {"name", "-b"}, {"create", false}}, "ERR:'-b' is not a valid branch name"},
        {"git_status", {{"repo", ""}, {"path", 5}, {"paths", 7}},
         R"({"is_repo":false,"root":"","branch":"","detached":false,"upstream":null,"ahead":0,"behind":0,"entries":[],"has_commits":false})"},
    };
    // Unknown keys such as path and paths on git_status are ignored, and count takes 0 and
    // 4294967295. A blank commit message is refused with its own text even for a missing folder,
    // and git init there fails as a start error with the "git: " prefix.
    for (const auto& c : cases) EXPECT_EQ(h.call(c.name, c.args), c.want) << c.name << " " << c.args.dump();
}

TEST(GitCommands, RoundTrip) {
    Harness h;
    TempDir d;
    const std::string repo = d.str();
    // The branch checks below expect the new repository's first branch to be main.
    EXPECT_EQ(h.call("git_init", {{"path", repo}}), "null");
    write_file(d.path / "a.txt", "a\nb\n");
    auto st = Json::parse(h.call("git_status", {{"repo", repo}}));
    // root comes back through resolve_root, so the temporary path must already be free of links to
    // compare equal.
    EXPECT_EQ(st["root"], repo);
    EXPECT_EQ(st["branch"], "main");
    EXPECT_EQ(st["has_commits"], false);
    EXPECT_EQ(st["entries"][0]["path"], "a.txt");
    // With no commit yet the file is untracked, so its two lines count as work_add.
    EXPECT_EQ(st["entries"][0]["work_add"], 2);
    // This empty-list call is the only staging step before the commit, and the commit and show
    // below both need a.txt in it.
    EXPECT_EQ(h.call("git_stage", {{"repo", repo}, {"paths", Json::array()}}), "null");
    auto made = Json::parse(h.call("git_commit", {{"repo", repo}, {"message", "Add a"}, {"amend", false}}));
    // The answer is the short hash and subject, so only the ending is fixed.
    EXPECT_TRUE(made.get<std::string>().ends_with(" Add a")) << made;
    auto log = Json::parse(h.call("git_log", {{"repo", repo}, {"count", 30u}}));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["subject"], "Add a");
    EXPECT_EQ(h.call("git_branches", {{"repo", repo}}), R"({"current":"main","local":["main"],"remote":[]})");
    EXPECT_EQ(h.call("git_checkout", {{"repo", repo}, {"name", "next"}, {"create", true}}), "null");
    EXPECT_EQ(h.call("git_show", {{"repo", repo}, {"spec", "HEAD:a.txt"}}), "\"a\\nb\\n\"");
    // With line b removed from the working tree, the staged diff stays empty and the unstaged diff
    // ends with the removed line.
    write_file(d.path / "a.txt", "a\n");
    EXPECT_EQ(h.call("git_diff_all", {{"repo", repo}, {"staged", true}}), "\"\"");
    EXPECT_TRUE(h.call("git_diff", {{"repo", repo}, {"path", "a.txt"}, {"staged", false}, {"untracked", false}})
                    .ends_with("-b\\n\""));
    EXPECT_EQ(h.call("git_unstage", {{"repo", repo}, {"paths", Json::array({"a.txt"})}}), "null");
    EXPECT_EQ(h.call("git_discard", {{"repo", repo}, {"tracked", Json::array({"a.txt"})}, {"untracked", Json::array()}}),
              "null");
    // Discarding restored the committed text.
    EXPECT_EQ(read_file(d.path / "a.txt"), "a\nb\n");
    // With no remote configured, fetch --all succeeds with no output, while pull fails for lack of
    // an upstream and push for lack of origin.
    EXPECT_TRUE(h.call("git_fetch", {{"repo", repo}}) == "\"\"");
    EXPECT_TRUE(h.call("git_pull", {{"repo", repo}}).starts_with("ERR:"));
    EXPECT_TRUE(h.call("git_push", {{"repo", repo}}).starts_with("ERR:"));
}
