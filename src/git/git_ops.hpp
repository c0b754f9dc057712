// The operations behind the source-control commands other than the status.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "main/result.hpp"

namespace kelvo::git {

// Diff and show.
Result<std::string> git_diff(const std::string& repo, const std::string& path, bool staged, bool untracked);
Result<std::string> git_diff_all(const std::string& repo, bool staged);
std::string git_show(const std::string& repo, const std::string& spec);

// Index and working tree.
Status git_stage(const std::string& repo, const std::vector<std::string>& paths);
Status git_unstage(const std::string& repo, const std::vector<std::string>& paths);
Status git_discard(const std::string& repo, const std::vector<std::string>& tracked,
                   const std::vector<std::string>& untracked);

// Commit: the new commit's short hash and subject.
Result<std::string> git_commit(const std::string& repo, const std::string& message, bool amend);

// Remotes: everything git printed.
Result<std::string> git_push(const std::string& repo);
Result<std::string> git_pull(const std::string& repo);
Result<std::string> git_fetch(const std::string& repo);

// Branches.
Status git_checkout(const std::string& repo, const std::string& name, bool create);
Status git_init(const std::string& path);

}  // namespace kelvo::git
