/*
 * Runs staging, unstaging, diffing, showing, discarding and status on files whose names git or a
 * shell could take as options, globs or pathspec magic, each beside decoy files such a misreading
 * would also hit, and checks that only the named file is ever touched.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "git/git_ops.hpp"
#include "git/git_status.hpp"
#include "git/tests/git_fixture.hpp"

using namespace kelvo;
using namespace kelvo::git;
using namespace kelvo::git::testing;

namespace {

// Names a pattern, an option or pathspec magic would read as something else, and the files
// such a misreading would also touch.
const std::vector<std::string> kHostile = {"-rf", "--all", "-", "a b.txt", "a*.txt", "a?.txt", "[ab].txt",
                                           "*", ":(top)x", "ünï cödé.txt"};
// Each decoy answers some hostile name read as a pattern: a.txt matches a*.txt and [ab].txt,
// a1.txt matches a?.txt, plain.txt matches *, and x is what :(top)x names.
const std::vector<std::string> kDecoys = {"a1.txt", "aXYZ.txt", "a.txt", "b.txt", "x", "plain.txt"};

std::vector<std::string> all_names() {
    auto names = kHostile;
    names.insert(names.end(), kDecoys.begin(), kDecoys.end());
    return names;
}

// A set, so comparisons ignore the order git lists names in.
std::set<std::string> nul_list(const std::string& text) {
    auto names = nul_names(text);
    return {names.begin(), names.end()};
}

std::set<std::string> staged_names(const fs::path& repo) {
    return nul_list(sh_git(repo, {"diff", "--cached", "--name-only", "-z"}));
}

std::set<std::string> modified_names(const fs::path& repo) {
    return nul_list(sh_git(repo, {"diff", "--name-only", "-z"}));
}

// A repository with every name committed as "old NAME" and changed to "new NAME".
void changed_repo(const fs::path& repo) {
    init_repo(repo);
    for (const auto& n : all_names()) write_file(repo / n, "old " + n + "\n");
    sh_git(repo, {"add", "-A"});
    sh_git(repo, {"commit", "-q", "-m", "all names"});
    for (const auto& n : all_names()) write_file(repo / n, "new " + n + "\n");
}

}  // namespace

TEST(HostileNames, OnlyTheNamedFileChanges) {
    auto everything = all_names();
    std::set<std::string> all_set(everything.begin(), everything.end());
    for (const auto& name : kHostile) {
        SCOPED_TRACE(name);
        TempDir d;
        changed_repo(d.path);
        const auto repo = d.str();

        // Staging then unstaging the one name must move exactly it into the index and back out.
        ASSERT_TRUE(git_stage(repo, {name}));
        EXPECT_EQ(staged_names(d.path), std::set<std::string>{name});
        ASSERT_TRUE(git_unstage(repo, {name}));
        EXPECT_TRUE(staged_names(d.path).empty());

        auto diff = git_diff(repo, name, false, false);
        ASSERT_TRUE(diff) << diff.error();
        EXPECT_NE(diff->find("+new " + name + "\n"), std::string::npos);
        // A hunk header such as @@ -1 +1 @@ holds four @ signs and no name or content here has
        // any, so this counts hunks.
        EXPECT_EQ(std::count(diff->begin(), diff->end(), '@') / 4, 1);  // one hunk, of one file
        EXPECT_EQ(git_show(repo, "HEAD:" + name), "old " + name + "\n");

        // Discarding restores the old content of this file only; every other name must still show
        // as modified, and status must list just those.
        ASSERT_TRUE(git_discard(repo, {name}, {}));
        EXPECT_EQ(read_file(d.path / name), "old " + name + "\n");
        auto still = all_set;
        still.erase(name);
        EXPECT_EQ(modified_names(d.path), still);

        auto st = git_status(repo);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->entries.size(), still.size());
        EXPECT_TRUE(std::none_of(st->entries.begin(), st->entries.end(), [&](const auto& e) { return e.path == name; }));
    }
}

TEST(HostileNames, UntrackedOnlyTheNamedFileIsDeleted) {
    for (const auto& name : kHostile) {
        SCOPED_TRACE(name);
        TempDir d;
        init_repo(d.path, {{"tracked.txt", "t\n"}});
        for (const auto& n : all_names()) write_file(d.path / n, n + "\n");
        // With the untracked flag the diff shows the whole file as new, so it ends with its single
        // added line.
        auto diff = git_diff(d.str(), name, false, true);
        ASSERT_TRUE(diff);
        EXPECT_TRUE(diff->ends_with("+" + name + "\n")) << *diff;
        ASSERT_TRUE(git_discard(d.str(), {}, {name}));
        for (const auto& n : all_names()) EXPECT_EQ(fs::exists(d.path / n), n != name) << n;
    }
}

// Before any commit, unstaging one of the sixteen staged names leaves the other fifteen in the
// index and the file on disk.
TEST(HostileNames, UnstageBeforeTheFirstCommit) {
    for (const auto& name : kHostile) {
        SCOPED_TRACE(name);
        TempDir d;
        init_repo(d.path);
        for (const auto& n : all_names()) write_file(d.path / n, n + "\n");
        ASSERT_TRUE(git_stage(d.str(), {}));
        ASSERT_TRUE(git_unstage(d.str(), {name}));
        auto left = index_paths(d.path);
        EXPECT_EQ(left.size(), all_names().size() - 1);
        EXPECT_EQ(std::find(left.begin(), left.end(), name), left.end());
        EXPECT_TRUE(fs::exists(d.path / name));
    }
}
