/*
 * Registers each git command name with the dispatcher as a body that reads its arguments, calls
 * the matching git operation and turns the outcome into Json. Text results become a Json string,
 * plain success becomes null, and status, log entries and branches go through their to_json. Any
 * failure passes its error text back unchanged.
 */
#include "git/git_commands.hpp"

#include "git/git_branches.hpp"
#include "git/git_log.hpp"
#include "git/git_ops.hpp"
#include "git/git_status.hpp"
#include "main/dispatcher.hpp"

namespace kelvo {
namespace {

// Takes the result by value so its text can be moved into the Json string.
Result<Json> answer(Result<std::string> r) {
    if (!r) return err(r.error());
    return Json(std::move(*r));
}

// For operations with no output of their own, success answers null.
Result<Json> answer(const Status& s) {
    if (!s) return err(s.error());
    return Json(nullptr);
}

}  // namespace

void install_git_commands() {
    using namespace git;
    set_command_body("git_status", [](App&, const Args& a) -> Result<Json> {
        auto st = git_status(a.str("repo"));
        if (!st) return err(st.error());
        return to_json(*st);
    });
    set_command_body("git_stage", [](App&, const Args& a) -> Result<Json> {
        return answer(git_stage(a.str("repo"), a.str_array("paths")));
    });
    set_command_body("git_unstage", [](App&, const Args& a) -> Result<Json> {
        return answer(git_unstage(a.str("repo"), a.str_array("paths")));
    });
    set_command_body("git_discard", [](App&, const Args& a) -> Result<Json> {
        return answer(git_discard(a.str("repo"), a.str_array("tracked"), a.str_array("untracked")));
    });
    set_command_body("git_diff", [](App&, const Args& a) -> Result<Json> {
        return answer(git_diff(a.str("repo"), a.str("path"), a.boolean("staged"), a.boolean("untracked")));
    });
    set_command_body("git_diff_all", [](App&, const Args& a) -> Result<Json> {
        return answer(git_diff_all(a.str("repo"), a.boolean("staged")));
    });
    set_command_body("git_show", [](App&, const Args& a) -> Result<Json> {
        // git_show reports no failure, so an object it cannot show answers an empty string rather
        // than an error.
        return Json(git_show(a.str("repo"), a.str("spec")));
    });
    set_command_body("git_commit", [](App&, const Args& a) -> Result<Json> {
        return answer(git_commit(a.str("repo"), a.str("message"), a.boolean("amend")));
    });
    set_command_body("git_log", [](App&, const Args& a) -> Result<Json> {
        Json list = Json::array();
        // A failed log gives an empty array, never an error, because git_log returns an empty list
        // then.
        for (const auto& c : git_log(a.str("repo"), a.u32("count"))) list.push_back(to_json(c));
        return list;
    });
    set_command_body("git_branches", [](App&, const Args& a) -> Result<Json> {
        auto b = git_branches(a.str("repo"));
        if (!b) return err(b.error());
        return to_json(*b);
    });
    set_command_body("git_checkout", [](App&, const Args& a) -> Result<Json> {
        return answer(git_checkout(a.str("repo"), a.str("name"), a.boolean("create")));
    });
    set_command_body("git_push", [](App&, const Args& a) -> Result<Json> { return answer(git_push(a.str("repo"))); });
    set_command_body("git_pull", [](App&, const Args& a) -> Result<Json> { return answer(git_pull(a.str("repo"))); });
    set_command_body("git_fetch", [](App&, const Args& a) -> Result<Json> { return answer(git_fetch(a.str("repo"))); });
    // This command reads "path" rather than "repo", since the folder need not be a repository yet.
    set_command_body("git_init", [](App&, const Args& a) -> Result<Json> { return answer(git_init(a.str("path"))); });
}

}  // namespace kelvo
