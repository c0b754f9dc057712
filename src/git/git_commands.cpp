#include "git/git_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_git_commands() {}

}  // namespace kelvo
