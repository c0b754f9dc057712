#pragma once

namespace kelvo {

// Installs this subsystem's command bodies into the dispatcher.
void install_updates_commands();

}  // namespace kelvo
