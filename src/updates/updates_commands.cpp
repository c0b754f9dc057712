#include "updates/updates_commands.hpp"

#include "main/dispatcher.hpp"
#include "updates/update_check.hpp"

namespace kelvo {

void install_updates_commands() {
    // The check reports every outcome in its own dialogs, so the call itself always answers null.
    set_command_body("check_for_updates", [](App& app, const Args&) -> Result<Json> {
        updates::check_for_update(app, true);
        return Json(nullptr);
    });
}

}  // namespace kelvo
