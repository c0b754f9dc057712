/*
 * Runs the remote commands and returns git's combined, trimmed output. A push with no upstream
 * branch publishes the current branch to origin and records that branch as its upstream.
 */
#include "git/git_ops.hpp"
#include "git/git_runner.hpp"
#include "git/git_text.hpp"

namespace kelvo::git {

Result<std::string> git_push(const std::string& repo) {
    auto head = run_git(repo, {"rev-parse", "--abbrev-ref", "HEAD"});
    if (!head) return err(head.error());
    auto branch = trim_white_space(*head);
    bool has_upstream = run_git(repo, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{u}"}).ok();
    if (has_upstream) return run_git_combined(repo, {"push", "--porcelain"});
    // Without an upstream, -u sets origin/<branch> as the upstream, so later pushes take the path
    // above.
    return run_git_combined(repo, {"push", "--porcelain", "-u", "origin", branch});
}

Result<std::string> git_pull(const std::string& repo) { return run_git_combined(repo, {"pull", "--no-rebase", "--no-edit"}); }

Result<std::string> git_fetch(const std::string& repo) { return run_git_combined(repo, {"fetch", "--all", "--prune"}); }

}  // namespace kelvo::git
