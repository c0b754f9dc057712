/*
 * Registers the search side of the wire: record checks for FindOptions and ReplaceRequest, the
 * watch stopper, and the bodies of fs_walk, fs_search, fs_replace and fs_watch, each turning Args
 * into a call and its Result into Json.
 */
#include "fsops/search_commands.hpp"

#include "fsops/replace.hpp"
#include "fsops/search.hpp"
#include "fsops/search_records.hpp"
#include "fsops/walk.hpp"
#include "fsops/watcher.hpp"
#include "main/dispatcher.hpp"

namespace kelvo {

void install_search_commands() {
    set_record_check("FindOptions", check_find_options);
    set_record_check("ReplaceRequest", check_replace_request);
    set_watch_stopper(stop_current_watch);

    set_command_body("fs_walk", [](App&, const Args& a) -> Result<Json> {
        return fs_walk_wire(a.str("root"));
    });

    set_command_body("fs_search", [](App&, const Args& a) -> Result<Json> {
        // A missing "unsaved" map means every file is searched as it is on disk.
        auto unsaved = a.opt_str_map("unsaved").value_or(UnsavedTexts{});
        auto hits = fs_search(a.str("root"), a.str("query"), find_options_of(a.json("options")), unsaved);
        // A failed search passes its error text through as the command's error.
        if (!hits) return err(hits.error());
        return hits_json(*hits);
    });

    set_command_body("fs_replace", [](App&, const Args& a) -> Result<Json> {
        auto summary = fs_replace(replace_request_of(a.json("request")));
        if (!summary) return err(summary.error());
        return summary_json(*summary);
    });

    set_command_body("fs_watch", [](App& app, const Args& a) -> Result<Json> { return fs_watch(app, a.str("root")); });
}

}  // namespace kelvo
