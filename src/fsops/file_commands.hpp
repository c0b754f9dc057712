#pragma once

namespace kelvo {

// Installs the bodies of fs_resolve, fs_list, fs_read, fs_write, fs_create, fs_rename, fs_delete, fs_reveal, open_external, pick_folder.
void install_file_commands();

}  // namespace kelvo
