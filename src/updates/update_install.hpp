// Installs the waiting update (on the install thread): takes it out of the state, hands it to
// the install operation, and reports a failure in the log and a warning dialog.
#pragma once
#include <functional>
#include <string>

#include "main/app.hpp"
#include "main/result.hpp"
#include "updates/updates_state.hpp"

namespace kelvo::updates {

// Given the release and its verified bytes; comes back only with an error (success ends the process).
using InstallOperation = std::function<Status(const Release&, const std::string& bytes)>;

// Replaces the running program with the update and starts it (see platform/self_update.hpp).
Status install_on_this_system(const Release& release, const std::string& bytes);

void install_pending_update(App& app, const InstallOperation& install = install_on_this_system);

}  // namespace kelvo::updates
