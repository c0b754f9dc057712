#include "updates/updates_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_updates_commands() {}

}  // namespace kelvo
