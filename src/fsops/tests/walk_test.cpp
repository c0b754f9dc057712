// The project walk: git's list inside a repository, the folder walk elsewhere.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>

#include "fsops/tests/search_fixture.hpp"
#include "fsops/walk.hpp"

using namespace kelvo;
using kelvo::testing::TempTree;

namespace {

// Tells whether s appears anywhere in v.
bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

class WalkTest : public ::testing::Test {
protected:
    // GIT_CONFIG_NOSYSTEM keeps git from reading the system-wide file as well, so git in these
    // tests sees no outside settings.
    void SetUp() override {
        // git reads the user's configuration; keep it away from the real one
        ::setenv("HOME", home.root().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    // Runs one git command quietly in the given folder and fails the test on a nonzero exit. The
    // folder is single-quoted so the shell passes it as one word.
    void git(const std::string& where, const std::string& args) {
        ASSERT_EQ(kelvo::testing::run("git -C '" + where + "' " + args + " >/dev/null 2>&1"), 0) << args;
    }
    // home is a member, so it lives for the whole test and its folder is removed afterwards.
    TempTree home;
};

TEST_F(WalkTest, FolderWalkPassesOverSkippedFoldersButListsFilesWithThoseNames) {
    TempTree t;
    t.write("node_modules/a.js", "x");
    t.write("src/main.rs", "x");
    // "build" is a plain file and is listed; only folders with skipped names are passed over, at
    // any depth. .hidden isn't skipped, and the empty folder adds nothing.
    t.write("build", "a file named like a skipped folder");
    t.write("deep/target/x.o", "x");
    t.write("deep/.venv/lib.py", "x");
    t.write(".hidden/kept.txt", "x");
    t.mkdir("empty");
    auto files = fs_walk(t.root());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{".hidden/kept.txt", "build", "src/main.rs"}));
}

TEST_F(WalkTest, FolderWalkFollowsLinksToFoldersAndEndsOnCycles) {
    TempTree t, outside;
    t.write("a.txt", "x");
    t.write("sub/b.txt", "x");
    outside.write("o.txt", "x");
    t.link(t.root(), "sub/loop");            // back to the root: a cycle
    t.link("..", "sub/up");                  // the same cycle, relative
    t.link(outside.root(), "linked");        // another folder: listed under the link's path
    t.link(t.path("missing"), "dangling");   // a broken link counts as a file
    auto files = fs_walk(t.root());
    std::sort(files.begin(), files.end());
    // Both links back to the root are passed over, so sub/b.txt appears once. The outside folder
    // is listed under the link's path, and the broken link is listed as a file.
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "dangling", "linked/o.txt", "sub/b.txt"}));
}

TEST_F(WalkTest, FolderWalkStopsExactlyAtTheLimit) {
    TempTree t;
    for (int d = 0; d < 3; ++d)
        for (int i = 0; i < 4; ++i) t.write("d" + std::to_string(d) + "/f" + std::to_string(i), "");
    // Twelve files in three folders: each limit gives min(limit, 12) files, cut exactly even in
    // the middle of a folder.
    for (size_t limit : {size_t{1}, size_t{5}, size_t{12}, size_t{100}}) {
        std::vector<std::string> out;
        walk_files(t.root(), t.root(), out, limit);
        EXPECT_EQ(out.size(), std::min<size_t>(limit, 12)) << limit;
    }
}

TEST_F(WalkTest, ManyFilesAreCutAtWalkLimit) {
    TempTree t;
    for (int d = 0; d < 31; ++d) {
        t.mkdir("d" + std::to_string(d));
        for (int i = 0; i < 1000; ++i) {
            std::string p = t.path("d" + std::to_string(d) + "/f" + std::to_string(i));
            FILE* f = std::fopen(p.c_str(), "w");
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
    }
    // Creates 31,000 empty files and expects the walk to stop at WALK_LIMIT.
    EXPECT_EQ(fs_walk(t.root()).size(), WALK_LIMIT);
}

TEST_F(WalkTest, RepositoryListsTrackedAndUntrackedButNotIgnoredFiles) {
    TempTree t;
    git(t.root(), "init -q");
    t.write(".gitignore", "dist/\n");
    t.write("dist/bundle.js", "x");
    t.write("notes.txt", "untracked, not ignored");
    t.write("build/tracked.txt", "tracked inside a folder the fallback would skip");
    t.write("gone.txt", "tracked, then deleted from the disk");
    // gone.txt is tracked and then deleted, yet it is still listed from git's index.
    // build/tracked.txt is listed even though the folder walk would skip build, and ignored dist
    // is left out.
    git(t.root(), "add .gitignore build/tracked.txt gone.txt");
    ASSERT_EQ(::unlink(t.path("gone.txt").c_str()), 0);
    auto files = fs_walk(t.root());
    EXPECT_TRUE(has(files, "notes.txt"));
    EXPECT_TRUE(has(files, "build/tracked.txt"));
    EXPECT_TRUE(has(files, "gone.txt"));
    EXPECT_TRUE(has(files, ".gitignore"));
    EXPECT_FALSE(has(files, "dist/bundle.js"));

    // below the top of the repository: paths relative to the folder asked for
    t.write("build/more/x.txt", "x");
    // Walking a subfolder of a repository gives only that folder's files, relative to it, both
    // tracked and untracked.
    auto below = fs_walk(t.path("build"));
    std::sort(below.begin(), below.end());
    EXPECT_EQ(below, (std::vector<std::string>{"more/x.txt", "tracked.txt"}));

    // git's list is capped like the folder walk
    EXPECT_EQ(fs_walk(t.root(), 2).size(), 2u);
}

TEST_F(WalkTest, RepositoryListIsGitsOwnOrderWhereverTheLimitCuts) {
    // the untracked half comes first, then the index, exactly as one ls-files prints them
    TempTree t;
    git(t.root(), "init -q");
    for (int i = 0; i < 6; ++i) t.write("tracked" + std::to_string(i) + ".txt", "t");
    git(t.root(), "add .");
    for (int i = 0; i < 4; ++i) t.write("new" + std::to_string(i) + ".txt", "u");
    std::string listed = t.path("list.out");
    // The shell creates list.out before git runs, so git lists it among the untracked files; it is
    // dropped from the expected list and then deleted so the walk can't see it.
    ASSERT_EQ(kelvo::testing::run("git -C '" + t.root() + "' ls-files --cached --others --exclude-standard -z > '" +
                                  listed + "'"),
              0);
    std::string text = t.read("list.out");
    std::vector<std::string> want;
    for (size_t i = 0, j; (j = text.find('\0', i)) != std::string::npos; i = j + 1) {
        auto name = text.substr(i, j - i);
        if (name != "list.out") want.push_back(name);
    }
    ASSERT_EQ(::unlink(listed.c_str()), 0);
    ASSERT_EQ(want.size(), 10u);
    // Every limit, whether below, at or past the four untracked files, must give exactly the first
    // entries of git's own order.
    for (size_t limit : {1u, 3u, 4u, 5u, 9u, 10u, 30000u}) {
        std::vector<std::string> cut(want.begin(), want.begin() + std::min(limit, want.size()));
        EXPECT_EQ(fs_walk(t.root(), limit), cut) << "limit " << limit;
    }
}

TEST_F(WalkTest, CommandAnswerIsTheSameListAsWireText) {
    // names that need escaping, and one that is not UTF-8 (shown with U+FFFD), in both walks
    TempTree plain, repo;
    for (auto* t : {&plain, &repo}) {
        t->write("quote\"d.txt", "x");
        // Makes a folder whose name holds a backslash, and inside it a file whose name holds a
        // tab.
        t->write("back\\slash/tab\tname", "x");
        t->write("caf\xE9.txt", "x");
        t->write("line\nfeed", "x");
    }
    git(repo.root(), "init -q");
    // Only the quoted name is tracked, so the repository's list has both tracked and untracked
    // entries.
    git(repo.root(), "add quote\\\"d.txt");
    for (auto* t : {&plain, &repo}) {
        auto files = fs_walk(t->root());
        ASSERT_EQ(files.size(), 4u);
        EXPECT_TRUE(has(files, "caf\xEF\xBF\xBD.txt"));
        // The wire answer is prebuilt JSON text; expanded, it must equal the same list fs_walk
        // returns.
        Json answer = fs_walk_wire(t->root());
        ASSERT_TRUE(is_prebuilt_json(answer));
        EXPECT_EQ(expand_prebuilt(answer), Json(files));
        // With a limit of 2 the serialized texts of both forms must match too.
        EXPECT_EQ(to_wire(fs_walk_wire(t->root(), 2)), to_wire(Json(fs_walk(t->root(), 2))));
    }
    // A folder that doesn't exist answers an empty JSON array.
    EXPECT_EQ(to_wire(fs_walk_wire("/nonexistent/kelvo/folder")), "[]");
}

TEST_F(WalkTest, EmptyRepositoryAnswersNothingWithoutFallingBack) {
    TempTree t;
    git(t.root(), "init -q");
    // A fresh repository with no files gives an empty list.
    EXPECT_TRUE(fs_walk(t.root()).empty());
}

TEST_F(WalkTest, MissingFolderAnswersNothing) { EXPECT_TRUE(fs_walk("/nonexistent/kelvo/folder").empty()); }

}  // namespace
