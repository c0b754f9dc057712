#include "pty/pty_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_pty_commands() {}

}  // namespace kelvo
