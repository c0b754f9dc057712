/*
 * Registers the bodies of the file and desktop commands with the dispatcher by name. Most bodies
 * are wrapped in on_texts, which rejects any listed text argument that holds a NUL before the body
 * runs. Each body then calls one of the fsops functions and maps its result to JSON. A Status
 * success becomes JSON null, and any failure is passed back as the error text.
 */
#include "fsops/file_commands.hpp"

#include <optional>
#include <vector>

#include "fsops/core/path_text.hpp"
#include "fsops/files_change.hpp"
#include "fsops/files_desktop.hpp"
#include "fsops/files_read.hpp"
#include "main/dispatcher.hpp"

namespace kelvo {
namespace {

// Used by the commands whose only answer is success or failure: success becomes JSON null.
Result<Json> null_or(const Status& s) {
    if (!s) return err(s.error());
    return Json(nullptr);
}

// The system takes a name up to its first NUL, so such a path would silently name another item.
std::optional<Error> nul_in(const std::string& text) {
    if (text.find('\0') == std::string::npos) return std::nullopt;
    return err(text + ": file name contained an unexpected NUL byte");
}

// A body over plain text arguments, refused before it runs when one of them holds a NUL.
template <class F>
CommandBody on_texts(std::vector<const char*> keys, F body) {
    // The keys are checked in order and the first one holding a NUL is answered, so the body never
    // sees such text.
    return [keys = std::move(keys), body](App& app, const Args& a) -> Result<Json> {
        for (const char* k : keys)
            if (auto bad = nul_in(a.str(k))) return *bad;
        return body(app, a);
    };
}

}  // namespace

void install_file_commands() {
    // This body is not wrapped: resolve_path answers a NUL path from its cleaned text, because its
    // disk checks refuse such a path.
    set_command_body("fs_resolve", [](App&, const Args& a) -> Result<Json> {
        return to_json(resolve_path(a.str("path")));
    });
    set_command_body("fs_list", on_texts({"path"}, [](App&, const Args& a) -> Result<Json> {
        auto entries = list_folder(a.str("path"));
        if (!entries) return err(entries.error());
        Json out = Json::array();
        for (const auto& e : *entries) out.push_back(to_json(e));
        return out;
    }));
    set_command_body("fs_read", on_texts({"path"}, [](App&, const Args& a) -> Result<Json> {
        auto c = read_file(a.str("path"));
        if (!c) return err(c.error());
        return to_json(std::move(*c));
    }));
    set_command_body("fs_write", on_texts({"path"}, [](App&, const Args& a) -> Result<Json> {
        // Only the path is checked for a NUL; the content goes to the file with whatever bytes it
        // holds.
        return null_or(write_file(a.str("path"), a.str("content")));
    }));
    set_command_body("fs_create", on_texts({"path"}, [](App&, const Args& a) -> Result<Json> {
        return null_or(create_item(a.str("path"), a.boolean("isDir")));
    }));
    // Both names are checked, since either one reaching the system cut short would name another
    // item.
    set_command_body("fs_rename", on_texts({"from", "to"}, [](App&, const Args& a) -> Result<Json> {
        return null_or(rename_item(a.str("from"), a.str("to")));
    }));
    set_command_body("fs_delete", on_texts({"path"}, [](App&, const Args& a) -> Result<Json> {
        return null_or(trash_item(a.str("path")));
    }));
    set_command_body("fs_reveal", on_texts({"path"}, [](App&, const Args& a) -> Result<Json> {
        return null_or(reveal_item(a.str("path")));
    }));
    set_command_body("open_external", on_texts({"target"}, [](App&, const Args& a) -> Result<Json> {
        return null_or(open_target(a.str("target")));
    }));
    // runs in the blocking pool: the window layer shows the dialog on its own thread
    set_command_body("pick_folder", [](App& app, const Args&) -> Result<Json> {
        // The result has three cases: an error, no folder chosen (answered as null), or the chosen
        // path as page text.
        auto chosen = app.dialogs().pick_folder();
        if (!chosen) return err(chosen.error());
        if (!*chosen) return Json(nullptr);
        return Json(slash_path(**chosen));
    });
}

}  // namespace kelvo
