/*
 * Runs git_status on real repositories made in temporary folders and checks the whole path from
 * git output through parsing, line counting and sorting. Row gives one expected entry in compact
 * form. row_json turns it into a StatusEntry and then into JSON, so expect_entries can compare
 * dumped strings, and a mismatch shows both sides in full. Other tests cover paths outside any
 * repository, subfolders and links, unborn and detached heads, upstream counts, conflicts, a
 * configured monitor hook and concurrent calls.
 */
#include <gtest/gtest.h>

#include <array>
#include <thread>

#include "git/git_status.hpp"
#include "git/tests/git_fixture.hpp"

using namespace kelvo;
using namespace kelvo::git;
using namespace kelvo::git::testing;

namespace {

// Throws instead of using ASSERT, because gtest's ASSERT macros can only return from functions
// returning void.
GitStatus status_of(const fs::path& dir) {
    auto st = git_status(dir.string());
    if (!st) throw std::runtime_error("git_status failed: " + st.error());
    return *st;
}

// One expected entry; the line counts in the order staged add/del, work add/del, add/del.
struct Row {
    std::string path;
    std::optional<std::string> orig;
    // Two characters, index column then worktree column, as git prints them. A blank means
    // unchanged in that column.
    std::string xy;
    bool staged, unstaged, untracked, conflicted;
    std::array<uint32_t, 6> lines;
    bool submodule, commit_changed, dirty;
    uint32_t sub_changes;
    bool stageable;
};

Json row_json(const Row& r) {
    StatusEntry e;
    e.path = r.path;
    e.orig_path = r.orig;
    e.index = r.xy.substr(0, 1);
    e.worktree = r.xy.substr(1, 1);
    e.staged = r.staged;
    e.unstaged = r.unstaged;
    e.untracked = r.untracked;
    e.conflicted = r.conflicted;
    e.staged_add = r.lines[0];
    e.staged_del = r.lines[1];
    e.work_add = r.lines[2];
    e.work_del = r.lines[3];
    e.add = r.lines[4];
    e.del = r.lines[5];
    e.submodule = r.submodule;
    e.sub_commit_changed = r.commit_changed;
    e.sub_dirty = r.dirty;
    e.sub_changes = r.sub_changes;
    e.stageable = r.stageable;
    return to_json(e);
}

// The size is checked first, so the loop never indexes past entries. On a mismatch, the whole
// status is printed.
void expect_entries(const GitStatus& st, const std::vector<Row>& rows) {
    ASSERT_EQ(st.entries.size(), rows.size()) << to_json(st).dump(1);
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(to_json(st.entries[i]).dump(), row_json(rows[i]).dump()) << "entry " << i;
}

// A repository to be used as a submodule, with two files.
fs::path make_library(const fs::path& base, const std::string& name) {
    auto lib = base / name;
    // Two committed files give a submodule with something to change and something to add beside.
    init_repo(lib, {{"one.txt", "1\n"}, {"two.txt", "2\n"}});
    return lib;
}

}  // namespace

// Worked counts: edit.txt keeps 4 of its 5 lines and gains 3, so +3 -1. staged.txt is staged as +3
// -1, then gains 2 more in the worktree, so 5/1 against HEAD. The moved file changes its last
// line, +1 -1. gone.txt loses 2. Untracked "no lf.txt" counts 3 lines, while the empty and binary
// files count 0. The dirty submodule has 2 changed files and 1 new one, so 3. Paths sort ignoring
// case, which puts "Upper.txt" after "sub moved".
TEST(GitStatus, ScenarioRepository) {
    TempDir d;
    auto repo = d.path / "work";
    init_repo(repo, {{"edit.txt", numbered_lines(5)},
                     {"staged.txt", numbered_lines(4)},
                     {"move me.txt", numbered_lines(10)},
                     {"gone.txt", numbered_lines(2)}});
    auto lib = make_library(d.path, "lib");
    auto lib2 = make_library(d.path, "lib2");
    sh_git(repo, {"submodule", "add", "-q", lib.string(), "sub"});
    sh_git(repo, {"submodule", "add", "-q", lib2.string(), "sub moved"});
    sh_git(repo, {"commit", "-q", "-m", "submodules"});

    // unstaged edit: 3 lines added, 1 removed
    write_file(repo / "edit.txt", "line 1\nline 2\nline 3\nline 4\nnew a\nnew b\nnew c\n");
    // staged +3 -1, then 2 more lines in the working tree
    write_file(repo / "staged.txt", "line 1\nline 2\nline 3\nx\ny\nz\n");
    sh_git(repo, {"add", "staged.txt"});
    write_file(repo / "staged.txt", "line 1\nline 2\nline 3\nx\ny\nz\nmore 1\nmore 2\n");
    // staged move with an edit
    sh_git(repo, {"mv", "move me.txt", "moved file.txt"});
    write_file(repo / "moved file.txt", "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\nline 9\nten\n");
    sh_git(repo, {"add", "moved file.txt"});
    // a staged new file with a blank in its name, and an unstaged deletion
    write_file(repo / "with blank.txt", numbered_lines(4, "blank"));
    sh_git(repo, {"add", "with blank.txt"});
    fs::remove(repo / "gone.txt");
    // untracked files: empty, binary, without a final line feed, ordinary
    write_file(repo / "new/empty.txt", "");
    write_file(repo / "new/blob.bin", std::string("ab\0cd\n", 6));
    write_file(repo / "new/no lf.txt", "a\nb\nc");
    write_file(repo / "new/three.txt", "a\nb\nc\n");
    write_file(repo / "Upper.txt", "x\n");
    // a nested repository that is not a submodule
    init_repo(repo / "inner", {{"f.txt", "f\n"}});
    // a dirty submodule: two files changed, one new
    write_file(repo / "sub/one.txt", "changed\n");
    write_file(repo / "sub/two.txt", "changed\n");
    write_file(repo / "sub/three.txt", "new\n");
    // a submodule with a new commit checked out and nothing else
    write_file(repo / "sub moved/one.txt", "next\n");
    // A commit inside the submodule moves its checked-out commit. The parent then sees a commit
    // change, counted as the gitlink line +1 -1, but no dirt, so the entry stays stageable.
    sh_git(repo / "sub moved", {"commit", "-q", "-am", "next"});

    auto st = status_of(repo);
    EXPECT_TRUE(st.is_repo);
    EXPECT_EQ(st.root, repo.string());
    EXPECT_EQ(st.branch, "main");
    EXPECT_FALSE(st.detached);
    EXPECT_EQ(st.upstream, std::nullopt);
    EXPECT_TRUE(st.has_commits);
    // Short names keep the table rows readable.
    const bool T = true, F = false;
    expect_entries(st, {
        //  path            orig          xy    stg unst untr conf  lines                submod commit dirty n  stageable
        {"edit.txt", {}, " M", F, T, F, F, {0, 0, 3, 1, 3, 1}, F, F, F, 0, T},
        {"gone.txt", {}, " D", F, T, F, F, {0, 0, 0, 2, 0, 2}, F, F, F, 0, T},
        {"inner", {}, "??", F, T, T, F, {0, 0, 0, 0, 0, 0}, T, F, T, 0, F},
        {"moved file.txt", "move me.txt", "R ", T, F, F, F, {1, 1, 0, 0, 1, 1}, F, F, F, 0, T},
        {"new/blob.bin", {}, "??", F, T, T, F, {0, 0, 0, 0, 0, 0}, F, F, F, 0, T},
        {"new/empty.txt", {}, "??", F, T, T, F, {0, 0, 0, 0, 0, 0}, F, F, F, 0, T},
        {"new/no lf.txt", {}, "??", F, T, T, F, {0, 0, 3, 0, 3, 0}, F, F, F, 0, T},
        {"new/three.txt", {}, "??", F, T, T, F, {0, 0, 3, 0, 3, 0}, F, F, F, 0, T},
        {"staged.txt", {}, "MM", T, T, F, F, {3, 1, 2, 0, 5, 1}, F, F, F, 0, T},
        {"sub", {}, " M", F, T, F, F, {0, 0, 0, 0, 0, 0}, T, F, T, 3, F},
        {"sub moved", {}, " M", F, T, F, F, {0, 0, 1, 1, 1, 1}, T, T, F, 0, T},
        {"Upper.txt", {}, "??", F, T, T, F, {0, 0, 1, 0, 1, 0}, F, F, F, 0, T},
        {"with blank.txt", {}, "A ", T, F, F, F, {4, 0, 0, 0, 4, 0}, F, F, F, 0, T},
    });
}

// Outside a repository, the call still succeeds with is_repo false and empty fields. This holds
// for a plain folder, a missing one and the empty string.
TEST(GitStatus, OutsideAnyRepository) {
    TempDir d;
    for (const std::string& repo : {d.str(), d.str() + "/missing", std::string()}) {
        auto st = git_status(repo);
        ASSERT_TRUE(st) << st.error();
        auto want = Json::parse(R"({"is_repo":false,"root":"","branch":"","detached":false,"upstream":null,)"
                                R"("ahead":0,"behind":0,"entries":[],"has_commits":false})");
        want["root"] = repo;  // the text as passed, not normalised
        EXPECT_EQ(to_json(*st).dump(), want.dump());
    }
}

TEST(GitStatus, SubfolderAnswersTheTopFolder) {
    TempDir d;
    init_repo(d.path, {{"deep/er/f.txt", "1\n"}, {"top.txt", "1\n"}});
    // paths stay relative to the top folder whatever the repository's diff settings say
    sh_git(d.path, {"config", "diff.relative", "true"});
    write_file(d.path / "deep/er/f.txt", "2\n3\n");
    write_file(d.path / "top.txt", "2\n");
    // through a link: the root comes out with links resolved
    fs::create_directory_symlink(d.path, d.path.parent_path() / (d.path.filename().string() + "-link"));
    auto st = status_of(d.path.parent_path() / (d.path.filename().string() + "-link") / "deep");
    fs::remove(d.path.parent_path() / (d.path.filename().string() + "-link"));
    EXPECT_EQ(st.root, d.str());
    ASSERT_EQ(st.entries.size(), 2u);
    EXPECT_EQ(st.entries[0].path, "deep/er/f.txt");
    // "1\n" became "2\n3\n": two lines added and one removed.
    EXPECT_EQ(std::make_tuple(st.entries[0].work_add, st.entries[0].work_del, st.entries[0].add), std::make_tuple(2u, 1u, 2u));
    EXPECT_EQ(st.entries[1].path, "top.txt");
    EXPECT_EQ(std::make_tuple(st.entries[1].work_add, st.entries[1].add), std::make_tuple(1u, 1u));
    EXPECT_TRUE(st.has_commits);
}

// A .git folder and a bare repository have no working tree. Both are reported as not a repository,
// with the root echoing the input.
TEST(GitStatus, InsideTheRepositoryFolderOrABareOne) {
    TempDir d;
    init_repo(d.path / "w", {{"a.txt", "a\n"}});
    sh_git(d.path, {"clone", "-q", "--bare", (d.path / "w").string(), (d.path / "b.git").string()});
    for (auto dir : {d.path / "w/.git", d.path / "b.git"}) {
        auto st = git_status(dir.string());
        ASSERT_TRUE(st);
        EXPECT_FALSE(st->is_repo) << dir;
        EXPECT_EQ(st->root, dir.string());
    }
}

// The branch has no commit yet, so has_commits is false and the counts fall back to the staged
// ones.
TEST(GitStatus, UnbornBranch) {
    TempDir d;
    init_repo(d.path);
    sh_git(d.path, {"checkout", "-q", "-b", "trunk"});
    write_file(d.path / "ten.txt", numbered_lines(10));
    sh_git(d.path, {"add", "ten.txt"});
    auto st = status_of(d.path);
    EXPECT_FALSE(st.has_commits);
    EXPECT_EQ(st.branch, "trunk");
    ASSERT_EQ(st.entries.size(), 1u);
    EXPECT_EQ(st.entries[0].index, "A");
    EXPECT_EQ(st.entries[0].staged_add, 10u);
    EXPECT_EQ(st.entries[0].add, 10u);  // no commit to count against: the sum
}

// A detached head is reported with the branch name "HEAD".
TEST(GitStatus, DetachedHead) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "a\n"}});
    sh_git(d.path, {"checkout", "-q", "--detach"});
    auto st = status_of(d.path);
    EXPECT_EQ(st.branch, "HEAD");
    EXPECT_TRUE(st.detached);
    EXPECT_TRUE(st.entries.empty());
}

// Three local commits and one remote commit, once fetched, give ahead 3 and behind 1.
TEST(GitStatus, AheadAndBehind) {
    TempDir d;
    auto origin = d.path / "origin";
    init_repo(origin, {{"a.txt", "a\n"}});
    sh_git(d.path, {"clone", "-q", origin.string(), "clone"});
    auto clone = d.path / "clone";
    for (int i = 0; i < 3; ++i) {
        write_file(clone / "a.txt", "local " + std::to_string(i) + "\n");
        sh_git(clone, {"commit", "-q", "-am", "local"});
    }
    write_file(origin / "b.txt", "remote\n");
    sh_git(origin, {"add", "b.txt"});
    sh_git(origin, {"commit", "-q", "-m", "remote"});
    sh_git(clone, {"fetch", "-q"});
    auto st = status_of(clone);
    EXPECT_EQ(st.upstream, "origin/main");
    EXPECT_EQ(st.ahead, 3u);
    EXPECT_EQ(st.behind, 1u);
}

// Both branches change the same line, so the merge stops with c.txt unmerged as UU, which still
// counts as stageable.
TEST(GitStatus, Conflict) {
    TempDir d;
    init_repo(d.path, {{"c.txt", "base\n"}});
    sh_git(d.path, {"checkout", "-q", "-b", "other"});
    write_file(d.path / "c.txt", "other\n");
    sh_git(d.path, {"commit", "-q", "-am", "other"});
    sh_git(d.path, {"checkout", "-q", "main"});
    write_file(d.path / "c.txt", "mine\n");
    sh_git(d.path, {"commit", "-q", "-am", "mine"});
    platform::ProcessSpec merge{"git", {"merge", "-q", "other"}, platform::current_environment(), d.str()};
    ASSERT_TRUE(platform::run_capture(merge));
    auto st = status_of(d.path);
    ASSERT_EQ(st.entries.size(), 1u);
    const auto& e = st.entries[0];
    EXPECT_EQ(e.index + e.worktree, "UU");
    EXPECT_TRUE(e.conflicted);
    EXPECT_FALSE(e.staged);
    EXPECT_TRUE(e.unstaged);
    EXPECT_TRUE(e.stageable);
}

// Status must not run the configured hook, which would create the marker. Two entries remain: the
// modified a.txt and the untracked hook.sh.
TEST(GitStatus, RepositoryConfigurationRunsNoMonitorHook) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "a\n"}});
    auto marker = d.path / "hook-ran";
    write_file(d.path / "hook.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\nexit 1\n");
    fs::permissions(d.path / "hook.sh", fs::perms::owner_all);
    sh_git(d.path, {"config", "core.fsmonitor", (d.path / "hook.sh").string()});
    write_file(d.path / "a.txt", "b\n");
    auto st = status_of(d.path);
    EXPECT_EQ(st.entries.size(), 2u);  // a.txt and the hook itself
    EXPECT_FALSE(fs::exists(marker));
}

// Six threads call git_status at once, and each writes only its own slot. clear() destroys the
// jthreads, which join, so every answer is written before the comparison.
TEST(GitStatus, ConcurrentCallsEachAnswer) {
    TempDir d;
    init_repo(d.path, {{"a.txt", "a\n"}});
    write_file(d.path / "a.txt", "b\n");
    std::vector<std::jthread> threads;
    std::vector<std::string> answers(6);
    for (size_t i = 0; i < answers.size(); ++i)
        threads.emplace_back([&, i] { answers[i] = to_json(*git_status(d.str())).dump(); });
    threads.clear();
    for (const auto& a : answers) EXPECT_EQ(a, answers[0]);
    EXPECT_NE(answers[0].find("\"a.txt\""), std::string::npos);
}
