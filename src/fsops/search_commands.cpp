#include "fsops/search_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_search_commands() {}

}  // namespace kelvo
