#include "fsops/file_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_file_commands() {}

}  // namespace kelvo
