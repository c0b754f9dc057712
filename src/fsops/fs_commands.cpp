/*
 * Installs every file-system command body: the file commands first, then the search commands.
 */
#include "fsops/fs_commands.hpp"

#include "fsops/file_commands.hpp"
#include "fsops/search_commands.hpp"

namespace kelvo {

void install_fs_commands() {
    install_file_commands();
    install_search_commands();
}

}  // namespace kelvo
