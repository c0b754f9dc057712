// The page's bridge object (bridge_script.js), injected at document start.
#pragma once

namespace kelvo::window {
const char* bridge_script();
}
