/*
 * Drives the diff, show, stage, unstage, discard, commit, log, branch, checkout and init
 * operations against real repositories and pins down their exact output and error texts. Each test
 * builds its repository with sh_git, calls the operation, then checks both the returned value and
 * the repository or file system directly.
 */
#include <gtest/gtest.h>

#include "git/git_branches.hpp"
#include "git/git_log.hpp"
#include "git/git_ops.hpp"
#include "git/tests/git_fixture.hpp"

using namespace kelvo;
using namespace kelvo::git;
using namespace kelvo::git::testing;

// a.txt changes only in the working tree, b.txt only in the index, and new.txt is untracked;
// git_diff's two flags pick the staged side and the untracked form.
TEST(GitDiff, Forms) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "one\n"}, {"b.txt", "bee\n"}});
    write_file(d.path / "a.txt", "two\n");
    write_file(d.path / "b.txt", "staged\n");
    sh_git(d.path, {"add", "b.txt"});
    write_file(d.path / "new.txt", "n1\nn2\n");

    auto plain = git_diff(d.str(), "a.txt", false, false);
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_TRUE(plain->starts_with("diff --git a/a.txt b/a.txt\n")) << *plain;
    EXPECT_TRUE(plain->ends_with("-one\n+two\n"));  // untrimmed
    auto staged = git_diff(d.str(), "b.txt", true, false);
    ASSERT_TRUE(staged);
    EXPECT_TRUE(staged->ends_with("-bee\n+staged\n")) << *staged;
    EXPECT_EQ(*git_diff(d.str(), "b.txt", false, false), "");  // nothing unstaged there
    // untracked wins over staged; git's exit status 1 is the normal answer
    auto fresh = git_diff(d.str(), "new.txt", true, true);
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->find("--- /dev/null\n+++ b/new.txt\n"), std::string::npos) << *fresh;
    EXPECT_TRUE(fresh->ends_with("+n1\n+n2\n"));
    // An untracked path that does not exist gives an empty diff rather than an error.
    EXPECT_EQ(*git_diff(d.str(), "no such file", false, true), "");
    // a folder that does not exist: the system's text, without a prefix
    EXPECT_EQ(git_diff("/nonexistent/x", "a", false, true).error(), "No such file or directory (os error 2)");
    // The tracked form reports the same failure with a git: prefix.
    EXPECT_EQ(git_diff("/nonexistent/x", "a", false, false).error(), "git: No such file or directory (os error 2)");

    // git_diff_all puts a stat line before the patch; b.txt is absent since its working copy
    // matches the index.
    auto all = git_diff_all(d.str(), false);
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->starts_with(" a.txt | 2 +-\n")) << *all;
    EXPECT_NE(all->find("diff --git a/a.txt b/a.txt"), std::string::npos);
    EXPECT_EQ(all->find("b.txt"), std::string::npos);
    auto all_staged = git_diff_all(d.str(), true);
    ASSERT_TRUE(all_staged);
    EXPECT_TRUE(all_staged->starts_with(" b.txt | 2 +-\n")) << *all_staged;
    sh_git(d.path, {"add", "-A"});
    // Once everything is staged the unstaged side is empty.
    EXPECT_EQ(*git_diff_all(d.str(), false), "");
}

// The repository configures an external diff, a textconv and a driver command that would each
// leave a marker file and print FOREIGN; every diff must still be git's own patch, no result may
// contain FOREIGN, and the marker must never appear.
TEST(GitDiff, RepositoryDiffProgramsDoNotRun) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "one\n"}, {".gitattributes", "*.txt diff=conv\n"}});
    auto marker = d.path / "ran";
    write_file(d.path / "prog.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\necho FOREIGN\n");
    // owner_all makes the script executable, so only the operations' own choices can keep it from
    // running.
    fs::permissions(d.path / "prog.sh", fs::perms::owner_all);
    auto prog = (d.path / "prog.sh").string();
    sh_git(d.path, {"config", "diff.external", prog});
    sh_git(d.path, {"config", "diff.conv.textconv", prog});
    sh_git(d.path, {"config", "diff.conv.command", prog});
    write_file(d.path / "a.txt", "two\n");
    write_file(d.path / "new.txt", "n\n");
    for (const auto& r : {git_diff(d.str(), "a.txt", false, false), git_diff_all(d.str(), false),
                          git_diff(d.str(), "new.txt", false, true)}) {
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->find("FOREIGN"), std::string::npos) << *r;
        EXPECT_NE(r->find("diff --git"), std::string::npos) << *r;
    }
    EXPECT_EQ(git_show(d.str(), "HEAD:a.txt"), "one\n");
    EXPECT_EQ(git_show(d.str(), "HEAD").find("FOREIGN"), std::string::npos);
    EXPECT_FALSE(fs::exists(marker));
}

// git_show returns text rather than an error: an empty string for a missing path, an empty
// repository or a missing folder.
TEST(GitShow, NeverFailsAndTakesNoOption) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "one\n"}});
    EXPECT_EQ(git_show(d.str(), "HEAD:a.txt"), "one\n");
    EXPECT_EQ(git_show(d.str(), "HEAD:missing.txt"), "");
    auto out = d.path / "written-by-show";
    // An argument shaped like --output= must not be taken as an option, so no file gets written.
    EXPECT_EQ(git_show(d.str(), "--output=" + out.string()), "");
    EXPECT_FALSE(fs::exists(out));
    TempDir empty;
    init_repo(empty.path);
    EXPECT_EQ(git_show(empty.str(), "HEAD:a.txt"), "");
    EXPECT_EQ(git_show("/nonexistent/x", "HEAD"), "");
}

// Empty lists mean every path: staging all records the deletion, the change and the new file, and
// unstaging all empties the staged diff while new.txt stays on disk.
TEST(GitIndex, StageAndUnstageEverything) {
    TempDir d;
    init_repo(d.path, {{"keep.txt", "k\n"}, {"del.txt", "d\n"}});
    write_file(d.path / "keep.txt", "changed\n");
    fs::remove(d.path / "del.txt");
    write_file(d.path / "new.txt", "n\n");
    ASSERT_TRUE(git_stage(d.str(), {}));
    EXPECT_EQ(sh_git(d.path, {"diff", "--cached", "--name-status"}), "D\tdel.txt\nM\tkeep.txt\nA\tnew.txt\n");
    ASSERT_TRUE(git_unstage(d.str(), {}));
    EXPECT_EQ(sh_git(d.path, {"diff", "--cached", "--name-status"}), "");
    EXPECT_TRUE(fs::exists(d.path / "new.txt"));
    ASSERT_TRUE(git_stage(d.str(), {"keep.txt"}));
    EXPECT_EQ(sh_git(d.path, {"diff", "--cached", "--name-only"}), "keep.txt\n");
    ASSERT_TRUE(git_unstage(d.str(), {"keep.txt"}));
    EXPECT_EQ(sh_git(d.path, {"diff", "--cached", "--name-only"}), "");
}

// Without a HEAD, unstaging takes names out of the index but leaves the files in place.
TEST(GitIndex, UnstageWithoutCommits) {
    TempDir d;
    init_repo(d.path);
    write_file(d.path / "a.txt", "a\n");
    write_file(d.path / "b.txt", "b\n");
    ASSERT_TRUE(git_stage(d.str(), {}));
    ASSERT_TRUE(git_unstage(d.str(), {"a.txt"}));
    EXPECT_EQ(index_paths(d.path), (std::vector<std::string>{"b.txt"}));
    ASSERT_TRUE(git_unstage(d.str(), {}));
    EXPECT_TRUE(index_paths(d.path).empty());
    EXPECT_TRUE(fs::exists(d.path / "a.txt"));
    EXPECT_TRUE(fs::exists(d.path / "b.txt"));
    // outside a repository the rm form runs and its failure is the answer
    TempDir plain;
    auto r = git_unstage(plain.str(), {});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("not a git repository"), std::string::npos) << r.error();
}

TEST(GitIndex, Discard) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "a\n"}});
    write_file(d.path / "a.txt", "changed\n");
    write_file(d.path / "junk/x.txt", "x\n");
    write_file(d.path / "keep.txt", "k\n");
    ASSERT_TRUE(git_discard("/nonexistent/x", {}, {}));  // nothing to do: git does not even start
    // Tracked paths return to their committed content and untracked paths, folders included, are
    // deleted, while unnamed untracked files stay.
    ASSERT_TRUE(git_discard(d.str(), {"a.txt"}, {"junk"}));
    EXPECT_EQ(read_file(d.path / "a.txt"), "a\n");
    EXPECT_FALSE(fs::exists(d.path / "junk"));
    EXPECT_TRUE(fs::exists(d.path / "keep.txt"));
    // an unknown tracked path refuses the whole list and no untracked path is deleted
    write_file(d.path / "a.txt", "changed again\n");
    auto r = git_discard(d.str(), {"a.txt", "unknown.txt"}, {"keep.txt"});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("unknown.txt"), std::string::npos) << r.error();
    EXPECT_EQ(read_file(d.path / "a.txt"), "changed again\n");
    EXPECT_TRUE(fs::exists(d.path / "keep.txt"));
}

TEST(GitCommit, MessagesAndTexts) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "a\n"}});
    // Whitespace, including a no-break space, counts as an empty message, and that is reported
    // before the repository path matters.
    EXPECT_EQ(git_commit("/nonexistent/x", " \t\n\u00a0", false).error(), "The commit message is empty.");
    EXPECT_EQ(git_commit(d.str(), "Nothing here", false).error(), "Nothing is staged, so there is nothing to commit.");
    write_file(d.path / "a.txt", "unstaged\n");
    EXPECT_EQ(git_commit(d.str(), "Still nothing", false).error(), "Nothing is staged, so there is nothing to commit.");
    sh_git(d.path, {"add", "a.txt"});
    // The message reaches git untrimmed, and the result is the short hash, a space, then the first
    // line with its leading spaces kept.
    auto made = git_commit(d.str(), "  Change a  \n\nWith a body\n", false);
    ASSERT_TRUE(made) << made.error();
    auto hash = trim_copy(sh_git(d.path, {"rev-parse", "--short", "HEAD"}));
    EXPECT_EQ(*made, hash + "   Change a");  // the message reached git untrimmed
    EXPECT_EQ(sh_git(d.path, {"log", "-1", "--format=%B"}), "  Change a\n\nWith a body\n\n");
    // Amending replaces the new commit, so the count stays at two: the first commit and the
    // amended one.
    auto amended = git_commit(d.str(), "Reworded", true);
    ASSERT_TRUE(amended) << amended.error();
    EXPECT_TRUE(amended->ends_with(" Reworded"));
    EXPECT_EQ(sh_git(d.path, {"rev-list", "--count", "HEAD"}), "2\n");
    // a hook's output that merely mentions it
    write_file(d.path / ".git/hooks/pre-commit", "#!/bin/sh\necho 'hook: nothing to commit today'\nexit 1\n");
    fs::permissions(d.path / ".git/hooks/pre-commit", fs::perms::owner_all);
    write_file(d.path / "a.txt", "again\n");
    sh_git(d.path, {"add", "a.txt"});
    // A failing hook whose standard output contains the words nothing to commit gets the
    // nothing-staged text, while one writing to standard error has that text returned as the
    // error.
    EXPECT_EQ(git_commit(d.str(), "Blocked", false).error(), "Nothing is staged, so there is nothing to commit.");
    write_file(d.path / ".git/hooks/pre-commit", "#!/bin/sh\necho 'refused by policy' >&2\nexit 1\n");
    EXPECT_EQ(git_commit(d.str(), "Blocked", false).error(), "refused by policy");
}

TEST(GitLog, ListsRecentCommits) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "0\n"}});
    for (int i = 1; i <= 3; ++i) {
        write_file(d.path / "a.txt", std::to_string(i) + "\n");
        sh_git(d.path, {"commit", "-q", "-am", "commit " + std::to_string(i)});
    }
    // Commits come newest first; a limit of 0 still gives one commit and a limit of 2 gives two,
    // while an empty repository or a missing folder gives an empty list.
    auto log = git_log(d.str(), 30);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0].subject, "commit 3");
    EXPECT_EQ(log[3].subject, "first");
    EXPECT_EQ(log[0].author, "Test Author");
    EXPECT_EQ(log[0].hash.size(), 40u);
    EXPECT_TRUE(log[0].hash.starts_with(log[0].short_hash));
    // The date comes back as relative text ending in ago.
    EXPECT_TRUE(log[0].when.ends_with(" ago")) << log[0].when;
    EXPECT_EQ(git_log(d.str(), 0).size(), 1u);
    EXPECT_EQ(git_log(d.str(), 2).size(), 2u);
    TempDir empty;
    init_repo(empty.path);
    EXPECT_TRUE(git_log(empty.str(), 30).empty());
    EXPECT_TRUE(git_log("/nonexistent/x", 30).empty());
}

TEST(GitBranches, ListsAndSwitches) {
    TempDir d;
    auto origin = d.path / "origin";
    init_repo(origin, {{"a.txt", "a\n"}});
    sh_git(origin, {"branch", "feature"});
    sh_git(d.path, {"clone", "-q", origin.string(), "clone"});
    auto clone = d.path / "clone";
    // A fresh clone has only main locally, and the remote list holds origin/feature and
    // origin/main with no origin/HEAD entry.
    auto b = git_branches(clone.string());
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(to_json(*b).dump(), R"({"current":"main","local":["main"],"remote":["origin/feature","origin/main"]})");
    // a remote-tracking name switches to a new local branch that tracks it
    ASSERT_TRUE(git_checkout(clone.string(), "feature", false));
    EXPECT_EQ(git_branches(clone.string())->current, "feature");
    EXPECT_EQ(trim_copy(sh_git(clone, {"rev-parse", "--abbrev-ref", "@{u}"})), "origin/feature");
    // With create set a new branch topic is made; a second attempt fails with git's already exists
    // text.
    ASSERT_TRUE(git_checkout(clone.string(), "topic", true));
    EXPECT_EQ(git_branches(clone.string())->local, (std::vector<std::string>{"feature", "main", "topic"}));
    auto again = git_checkout(clone.string(), "topic", true);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().find("already exists"), std::string::npos) << again.error();
    EXPECT_FALSE(git_checkout(clone.string(), "no-such-branch", false));
    // A detached HEAD is reported as current HEAD.
    sh_git(clone, {"checkout", "-q", "--detach"});
    EXPECT_EQ(git_branches(clone.string())->current, "HEAD");

    TempDir empty;
    init_repo(empty.path);
    // A repository with no commits lists nothing and an empty current name, while a plain folder
    // is an error.
    auto none = git_branches(empty.str());
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(to_json(*none).dump(), R"({"current":"","local":[],"remote":[]})");
    TempDir plain;
    auto outside = git_branches(plain.str());
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().find("not a git repository"), std::string::npos);
}

TEST(GitBranches, NamesAreNeverOptionsOrPaths) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "a\n"}, {"main2", "file named like a branch\n"}});
    write_file(d.path / "a.txt", "local edit\n");
    // Names starting with a dash are refused with the same text whether or not create is set, and
    // the local edit to a.txt survives.
    for (std::string name : {"-f", "--force", "-"}) {
        for (bool create : {false, true}) {
            auto r = git_checkout(d.str(), name, create);
            ASSERT_FALSE(r) << name;
            EXPECT_EQ(r.error(), "'" + name + "' is not a valid branch name");
        }
    }
    EXPECT_EQ(read_file(d.path / "a.txt"), "local edit\n");
    // a file name is not taken as a path to restore
    EXPECT_FALSE(git_checkout(d.str(), "a.txt", false));
    EXPECT_EQ(read_file(d.path / "a.txt"), "local edit\n");
}

TEST(GitInit, CreatesOrReports) {
    TempDir d;
    ASSERT_TRUE(git_init(d.str()));
    EXPECT_TRUE(fs::is_directory(d.path / ".git"));
    EXPECT_TRUE(git_init(d.str()));  // again: git's answer, a success
    EXPECT_EQ(git_init(d.str() + "/missing").error(), "git: No such file or directory (os error 2)");
}
