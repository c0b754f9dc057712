/*
 * Installs the pending update. install_pending_update swaps it out of the shared state under the
 * lock, so only one caller ever gets it. It then runs the install operation, which by default
 * builds a platform self-update plan from the running program's path, its start arguments, the
 * package name and the release version. A failed status is written to stderr and shown in a
 * warning dialog.
 */
#include "updates/update_install.hpp"

#include <cstdio>
#include <optional>

#include "context/config.hpp"
#include "platform/self_update.hpp"
#include "updates/update_dialogs.hpp"

namespace kelvo::updates {

Status install_on_this_system(const Release& release, const std::string& bytes) {
    auto program = platform::running_program();
    if (!program) return err(program.error());
    platform::SelfUpdate plan;
    plan.product = config::make_package_info().name;
    plan.version = release.version;
    plan.program = *program;
    plan.args = platform::start_arguments();
    return platform::install_program_update(bytes, plan, release.run_before_exit_hook);
}

void install_pending_update(App& app, const InstallOperation& install) {
    Updates& state = app.updates();
    std::optional<PendingUpdate> update;
    {
        std::lock_guard<std::mutex> g(state.lock);
        // The swap leaves `state.pending` empty, and a failed install does not put it back, so a
        // later check must find and download the update again.
        update.swap(state.pending);
    }
    if (!update) return;  // another install took it
    Status done = install(update->release, update->bytes);
    // A true status means the install returned without error; only a failure is reported.
    if (done) return;
    std::fprintf(stderr, "[updates] install failed: %s\n", done.error().c_str());
    post_message(app, "Update failed", "The update couldn't be installed.\n\n" + done.error(), MessageKind::Warning);
}

}  // namespace kelvo::updates
