#include "ai/ai_commands.hpp"

namespace kelvo {

// Not built yet: the dispatcher answers these commands as not available.
void install_ai_commands() {}

}  // namespace kelvo
