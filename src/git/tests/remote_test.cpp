/*
 * Runs git_push, git_fetch and git_pull against real repositories made in a temporary folder. The
 * tests check the returned text on success, the refs the remote ends up holding, and git's error
 * text on failure. The Remotes fixture seeds one commit, clones it bare as the remote, and clones
 * that twice. A commit pushed from one clone therefore leaves the other behind.
 */
#include <gtest/gtest.h>

#include "git/git_ops.hpp"
#include "git/tests/git_fixture.hpp"

using namespace kelvo;
using namespace kelvo::git;
using namespace kelvo::git::testing;

namespace {

// A bare remote with one commit and two clones of it.
struct Remotes {
    TempDir d;
    fs::path bare = d.path / "remote.git";
    fs::path mine = d.path / "mine";
    fs::path theirs = d.path / "theirs";
    // The order is needed: the seed must exist before the bare clone, and the bare clone before
    // both working clones, whose origin then points at it.
    Remotes() {
        init_repo(d.path / "seed", {{"a.txt", "a\n"}});
        sh_git(d.path, {"clone", "-q", "--bare", (d.path / "seed").string(), bare.string()});
        sh_git(d.path, {"clone", "-q", bare.string(), mine.string()});
        sh_git(d.path, {"clone", "-q", bare.string(), theirs.string()});
    }
    void commit(const fs::path& repo, const std::string& file, const std::string& content) {
        write_file(repo / file, content);
        sh_git(repo, {"add", file});
        sh_git(repo, {"commit", "-q", "-m", "change " + file});
    }
    // Asks the bare repository which commit it holds for the branch. The result is trimmed because
    // rev-parse ends with a line feed.
    std::string remote_head(const std::string& branch) {
        return trim_copy(sh_git(bare, {"rev-parse", "refs/heads/" + branch}));
    }
};

}  // namespace

// The first push sends main to an existing upstream. The second sends a branch with no upstream
// and must set origin/topic. The third comes from the other clone after main moved, so it cannot
// fast-forward.
TEST(GitRemote, PushWithAndWithoutUpstream) {
    Remotes r;
    r.commit(r.mine, "b.txt", "b\n");
    auto pushed = git_push(r.mine.string());
    ASSERT_TRUE(pushed) << pushed.error();
    EXPECT_NE(pushed->find("refs/heads/main:refs/heads/main"), std::string::npos) << *pushed;
    EXPECT_EQ(r.remote_head("main"), trim_copy(sh_git(r.mine, {"rev-parse", "HEAD"})));

    // a new branch is published to origin with an upstream
    sh_git(r.mine, {"checkout", "-q", "-b", "topic"});
    r.commit(r.mine, "c.txt", "c\n");
    auto published = git_push(r.mine.string());
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(r.remote_head("topic"), trim_copy(sh_git(r.mine, {"rev-parse", "HEAD"})));
    EXPECT_EQ(trim_copy(sh_git(r.mine, {"rev-parse", "--abbrev-ref", "@{u}"})), "origin/topic");

    // a push from behind is rejected with git's own explanation
    r.commit(r.theirs, "d.txt", "d\n");
    auto rejected = git_push(r.theirs.string());
    ASSERT_FALSE(rejected);
    EXPECT_NE(rejected.error().find("rejected"), std::string::npos) << rejected.error();
}

// The first two failures carry git's own messages: no remote named origin, and a branch with no
// commit to push. A folder that does not exist fails at start with the system message prefixed by
// "git: ".
TEST(GitRemote, PushFailures) {
    TempDir d;
    init_repo(d.path / "lonely", {{"a.txt", "a\n"}});
    auto no_origin = git_push((d.path / "lonely").string());
    ASSERT_FALSE(no_origin);
    EXPECT_NE(no_origin.error().find("'origin' does not appear to be a git repository"), std::string::npos)
        << no_origin.error();
    init_repo(d.path / "unborn");
    auto unborn = git_push((d.path / "unborn").string());
    ASSERT_FALSE(unborn);
    EXPECT_NE(unborn.error().find("HEAD"), std::string::npos) << unborn.error();
    EXPECT_EQ(git_push("/nonexistent/x").error(), "git: No such file or directory (os error 2)");
}

// mine fetches what theirs pushed, and a second fetch finds nothing new. The pull then
// fast-forwards and brings b.txt into the working tree.
TEST(GitRemote, FetchAndPull) {
    Remotes r;
    r.commit(r.theirs, "b.txt", "b\n");
    ASSERT_TRUE(git_push(r.theirs.string()));
    auto fetched = git_fetch(r.mine.string());
    ASSERT_TRUE(fetched) << fetched.error();
    EXPECT_NE(fetched->find("main       -> origin/main"), std::string::npos) << *fetched;  // git writes it on stderr
    EXPECT_EQ(*git_fetch(r.mine.string()), "");  // nothing new: silent success
    auto pulled = git_pull(r.mine.string());
    ASSERT_TRUE(pulled) << pulled.error();
    EXPECT_NE(pulled->find("Fast-forward"), std::string::npos) << *pulled;
    EXPECT_EQ(read_file(r.mine / "b.txt"), "b\n");

    // a pull that stops in a conflict fails with git's text and leaves the conflict in place
    r.commit(r.theirs, "a.txt", "theirs\n");
    ASSERT_TRUE(git_push(r.theirs.string()));
    r.commit(r.mine, "a.txt", "mine\n");
    auto conflict = git_pull(r.mine.string());
    ASSERT_FALSE(conflict);
    EXPECT_NE(conflict.error().find("CONFLICT"), std::string::npos) << conflict.error();
    // a.txt is still listed as unmerged after the failed pull.
    EXPECT_EQ(sh_git(r.mine, {"diff", "--name-only", "--diff-filter=U"}), "a.txt\n");
    // Unlike git_push, git_fetch reports a start failure without the "git: " prefix.
    EXPECT_EQ(git_fetch("/nonexistent/x").error(), "No such file or directory (os error 2)");
}
