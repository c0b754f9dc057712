// The one update check flow, for the background schedule (manual false) and the command
// (manual true); one check works at a time, and `manual` changes only what is reported.
#pragma once
#include <string>

#include "main/app.hpp"

namespace kelvo::updates {

void check_for_update(App& app, bool manual);

// Offers "Restart Now" / "Later" for the waiting update; returns before the user answers.
void show_restart_prompt(App& app, const std::string& version);

}  // namespace kelvo::updates
