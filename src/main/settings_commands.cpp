#include "main/settings_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_settings_commands() {}

}  // namespace kelvo
