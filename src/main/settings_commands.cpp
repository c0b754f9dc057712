#include "main/settings_commands.hpp"

#include "main/dispatcher.hpp"
#include "main/settings.hpp"

namespace kelvo {

void install_settings_commands() {
    register_settings_record();

    set_command_body("settings_load", [](App& app, const Args&) -> Result<Json> {
        Settings s = load_settings(app);
        // a failed rewrite leaves the file as it was; the page still gets the tidied record
        if (normalize_settings(s)) (void)save_settings(app, s);
        return settings_to_json(s);
    });

    set_command_body("settings_save", [](App& app, const Args& args) -> Result<Json> {
        auto s = settings_from_json(args.json("settings"));
        if (!s) return err(s.error());
        auto saved = save_settings(app, *s);
        if (!saved) return err(saved.error());
        return Json(nullptr);
    });
}

}  // namespace kelvo
