#include "fsops/fs_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_fs_commands() {}

}  // namespace kelvo
