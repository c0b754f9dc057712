#include "fsops/file_commands.hpp"

#include "fsops/core/path_text.hpp"
#include "fsops/files_change.hpp"
#include "fsops/files_desktop.hpp"
#include "fsops/files_read.hpp"
#include "main/dispatcher.hpp"

namespace kelvo {
namespace {

Result<Json> null_or(const Status& s) {
    if (!s) return err(s.error());
    return Json(nullptr);
}

}  // namespace

void install_file_commands() {
    set_command_body("fs_resolve", [](App&, const Args& a) -> Result<Json> {
        return to_json(resolve_path(a.str("path")));
    });
    set_command_body("fs_list", [](App&, const Args& a) -> Result<Json> {
        auto entries = list_folder(a.str("path"));
        if (!entries) return err(entries.error());
        Json out = Json::array();
        for (const auto& e : *entries) out.push_back(to_json(e));
        return out;
    });
    set_command_body("fs_read", [](App&, const Args& a) -> Result<Json> {
        auto c = read_file(a.str("path"));
        if (!c) return err(c.error());
        return to_json(std::move(*c));
    });
    set_command_body("fs_write", [](App&, const Args& a) -> Result<Json> {
        return null_or(write_file(a.str("path"), a.str("content")));
    });
    set_command_body("fs_create", [](App&, const Args& a) -> Result<Json> {
        return null_or(create_item(a.str("path"), a.boolean("isDir")));
    });
    set_command_body("fs_rename", [](App&, const Args& a) -> Result<Json> {
        return null_or(rename_item(a.str("from"), a.str("to")));
    });
    set_command_body("fs_delete", [](App&, const Args& a) -> Result<Json> {
        return null_or(trash_item(a.str("path")));
    });
    set_command_body("fs_reveal", [](App&, const Args& a) -> Result<Json> {
        return null_or(reveal_item(a.str("path")));
    });
    set_command_body("open_external", [](App&, const Args& a) -> Result<Json> {
        return null_or(open_target(a.str("target")));
    });
    // runs in the blocking pool: the window layer shows the dialog on its own thread
    set_command_body("pick_folder", [](App& app, const Args&) -> Result<Json> {
        auto chosen = app.dialogs().pick_folder();
        if (!chosen) return err(chosen.error());
        if (!*chosen) return Json(nullptr);
        return Json(slash_path(**chosen));
    });
}

}  // namespace kelvo
