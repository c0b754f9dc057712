#include "git/git_ops.hpp"
#include "git/git_runner.hpp"
#include "main/text.hpp"

namespace kelvo::git {
namespace {

// Diffs come from git itself: a repository's external diff or text conversion programs would
// run on every read and put their own output where git's patch is expected.
std::vector<std::string> diff_args(std::initializer_list<const char*> before, std::initializer_list<std::string> rest) {
    std::vector<std::string> args(before.begin(), before.end());
    args.emplace_back("--no-ext-diff");
    args.emplace_back("--no-textconv");
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

}  // namespace

Result<std::string> git_diff(const std::string& repo, const std::string& path, bool staged, bool untracked) {
    if (untracked) {
        // git ends a no-index diff that finds differences with status 1: the output is the answer.
        // A lone "-" would be read as standard input there, so the file is named through "./".
        auto file = path == "-" ? "./-" : path;
        auto out = run_git_raw(repo, diff_args({"diff", "--no-index", "--no-color"}, {"--", "/dev/null", file}));
        if (!out) return err(out.error());
        return lossy_utf8(out->out);
    }
    if (staged) return run_git(repo, diff_args({"diff", "--cached", "--no-color"}, {"--", path}));
    return run_git(repo, diff_args({"diff", "--no-color"}, {"--", path}));
}

Result<std::string> git_diff_all(const std::string& repo, bool staged) {
    if (staged) return run_git(repo, diff_args({"diff", "--cached", "--no-color", "--stat=120", "--patch"}, {}));
    return run_git(repo, diff_args({"diff", "--no-color", "--stat=120", "--patch"}, {}));
}

std::string git_show(const std::string& repo, const std::string& spec) {
    // the object name is never read as an option, and a file's content is shown as stored
    auto out = run_git_bytes(repo, {"show", "--no-ext-diff", "--no-textconv", "--no-show-signature",
                                    "--end-of-options", spec});
    if (!out) return {};
    return lossy_utf8(*out);
}

}  // namespace kelvo::git
