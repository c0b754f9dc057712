#pragma once

namespace kelvo {

// Installs the bodies of fs_walk, fs_search, fs_replace, fs_watch.
void install_search_commands();

}  // namespace kelvo
