#include "lsp/lsp_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_lsp_commands() {}

}  // namespace kelvo
