/*
 * Commits the staged changes with a message, optionally amending, and answers with the new
 * commit's short hash and subject.
 */
#include "git/git_ops.hpp"
#include "git/git_runner.hpp"
#include "git/git_text.hpp"

namespace kelvo::git {

Result<std::string> git_commit(const std::string& repo, const std::string& message, bool amend) {
    // Checked before git runs, so a blank message gets its own error text.
    if (trim_white_space(message).empty()) return err("The commit message is empty.");
    std::vector<std::string> args = {"commit", "-q", "--cleanup=whitespace", "-m", message};
    if (amend) args.emplace_back("--amend");
    auto made = run_git(repo, args);
    if (!made) {
        const auto& t = made.error();
        // git's several wordings for an empty commit map to one message; any other failure text is
        // passed on as is.
        if (t.find("no changes added to commit") != std::string::npos ||
            t.find("nothing to commit") != std::string::npos || t.find("nothing added to commit") != std::string::npos)
            return err("Nothing is staged, so there is nothing to commit.");
        return err(t);
    }
    // The quiet commit prints nothing, so the summary is read back from the log, e.g. "1a2b3c4 Fix
    // typo".
    auto summary = run_git(repo, {"log", "-1", "--no-show-signature", "--format=%h %s"});
    if (!summary) return err(summary.error());
    return trim_white_space(*summary);
}

}  // namespace kelvo::git
