/*
 * Stages, unstages and discards changes with git add, reset, rm, checkout and clean. The paths
 * always follow "--", so none is read as an option or revision. An empty path list means the whole
 * tree for staging and unstaging, while discard skips a list that is empty.
 */
#include "git/git_ops.hpp"
#include "git/git_runner.hpp"

namespace kelvo::git {
namespace {

std::vector<std::string> with_paths(std::vector<std::string> args, const std::vector<std::string>& paths) {
    args.emplace_back("--");
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

Status done(const Result<std::string>& r) {
    if (!r) return err(r.error());
    return ok();
}

}  // namespace

Status git_stage(const std::string& repo, const std::vector<std::string>& paths) {
    if (paths.empty()) return done(run_git(repo, {"add", "-A"}));
    return done(run_git(repo, with_paths({"add", "-A"}, paths)));
}

Status git_unstage(const std::string& repo, const std::vector<std::string>& paths) {
    // A repository without any commit has no HEAD to reset to, so there the paths are only dropped
    // from the index with rm --cached, which leaves the files in place.
    bool has_commit = run_git(repo, {"rev-parse", "--verify", "HEAD"}).ok();
    if (has_commit) {
        if (paths.empty()) return done(run_git(repo, {"reset", "-q"}));
        return done(run_git(repo, with_paths({"reset", "-q"}, paths)));
    }
    if (paths.empty()) return done(run_git(repo, {"rm", "-r", "-q", "--cached", "."}));
    return done(run_git(repo, with_paths({"rm", "-r", "-q", "--cached"}, paths)));
}

Status git_discard(const std::string& repo, const std::vector<std::string>& tracked,
                   const std::vector<std::string>& untracked) {
    if (!tracked.empty()) {
        auto r = run_git(repo, with_paths({"checkout"}, tracked));
        if (!r) return err(r.error());
    }
    if (!untracked.empty()) {
        auto r = run_git(repo, with_paths({"clean", "-f", "-d", "-q"}, untracked));
        if (!r) return err(r.error());
    }
    return ok();
}

}  // namespace kelvo::git
