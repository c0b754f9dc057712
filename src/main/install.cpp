/*
 * Registers the command bodies and record checks of every subsystem once. The static's initializer
 * runs on the first call only, and concurrent first calls wait for it, so later calls do nothing.
 */
#include "ai/ai_commands.hpp"
#include "fsops/fs_commands.hpp"
#include "git/git_commands.hpp"
#include "lsp/lsp_commands.hpp"
#include "main/builtins.hpp"
#include "main/dispatcher.hpp"
#include "main/settings_commands.hpp"
#include "pty/pty_commands.hpp"
#include "updates/updates_commands.hpp"

namespace kelvo {

void install_all_commands() {
    static const bool done = [] {
        install_builtin_commands();
        install_settings_commands();
        install_fs_commands();
        install_lsp_commands();
        install_pty_commands();
        install_ai_commands();
        install_git_commands();
        install_updates_commands();
        return true;
    }();
    (void)done;
}

}  // namespace kelvo
