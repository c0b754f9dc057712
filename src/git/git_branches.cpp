/*
 * Lists a repository's branches by asking git for HEAD's short name and for the refs under
 * refs/heads and refs/remotes, and turns them into a Branches record and its Json form; it also
 * runs checkout and init. A failed branch listing ends the call with git's error text, while a
 * failed HEAD lookup only leaves the current name empty.
 */
#include "git/git_branches.hpp"

#include "git/git_ops.hpp"
#include "git/git_runner.hpp"
#include "git/git_text.hpp"

namespace kelvo::git {

Json to_json(const Branches& b) {
    Json j = Json::object();
    j["current"] = b.current;
    j["local"] = b.local;
    j["remote"] = b.remote;
    return j;
}

std::vector<std::string> split_lines(std::string_view text) {
    auto pieces = split_all(text, '\n');
    // Text ending in a line feed leaves an empty last piece, e.g. "a\nb\n" splits into a, b and an
    // empty piece; only that empty piece is dropped.
    if (pieces.back().empty()) pieces.pop_back();
    std::vector<std::string> out;
    for (auto line : pieces) out.emplace_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    return out;
}

Result<Branches> git_branches(const std::string& repo) {
    Branches b;
    if (auto head = run_git(repo, {"rev-parse", "--abbrev-ref", "HEAD"})) b.current = trim_white_space(*head);
    auto local = run_git(repo, {"for-each-ref", "--format=%(refname:lstrip=2)", "refs/heads/"});
    if (!local) return err(local.error());
    b.local = split_lines(*local);
    auto remote = run_git(repo, {"for-each-ref", "--format=%(refname:lstrip=2)", "refs/remotes/"});
    if (!remote) return err(remote.error());
    // Remote listings include each remote's symbolic HEAD, e.g. origin/HEAD, which is skipped
    // here.
    for (auto& line : split_lines(*remote))
        if (!line.ends_with("/HEAD")) b.remote.push_back(std::move(line));
    return b;
}

Status git_checkout(const std::string& repo, const std::string& name, bool create) {
    // a name is only ever a branch: never an option, never a path
    if (name.starts_with("-")) return err("'" + name + "' is not a valid branch name");
    // With create, -b makes the new branch at the current head and switches to it.
    auto r = create ? run_git(repo, {"checkout", "-b", name, "--"}) : run_git(repo, {"checkout", name, "--"});
    if (!r) return err(r.error());
    return ok();
}

Status git_init(const std::string& path) {
    auto r = run_git(path, {"init", "-q"});
    if (!r) return err(r.error());
    return ok();
}

}  // namespace kelvo::git
