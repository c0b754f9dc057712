#pragma once

namespace kelvo {

// Installs this subsystem's command bodies into the dispatcher.
void install_lsp_commands();

}  // namespace kelvo
