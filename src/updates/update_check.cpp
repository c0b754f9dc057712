/*
 * Runs one update check, from the configured endpoint to a downloaded release waiting in the
 * shared state, and reports the result. check_for_update claims the app's `checking` flag so only
 * one check works at a time. If an update is already waiting, it reuses it; otherwise it calls
 * find_update, which checks the endpoint and the updater's prerequisites, asks check_release for a
 * newer release, downloads it and stores it as pending under `state.lock`. The Outcome variant
 * then decides the report: a failure goes to stderr and, for a manual check, a warning dialog; a
 * ready update opens the restart prompt, whose accept handler installs the pending update on a
 * thread of its own.
 */
#include "updates/update_check.hpp"

#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "context/config.hpp"
#include "main/panic.hpp"
#include "platform/self_update.hpp"
#include "updates/before_exit.hpp"
#include "updates/endpoint.hpp"
#include "updates/update_dialogs.hpp"
#include "updates/update_install.hpp"
#include "updates/updater.hpp"
#include "updates/updates_state.hpp"

namespace kelvo::updates {
namespace {

// Error text to log and, for a manual check, show.
struct Failed {
    std::string text;
};
struct NoUpdate {};
struct Ready {
    std::string version;
};
using Outcome = std::variant<Failed, NoUpdate, Ready>;

// What the updater needs before it may run: the program's own path and its folder.
std::optional<std::string> updater_build_error() {
    auto program = platform::running_program();
    if (!program) return program.error();
    if (!program->has_parent_path()) return std::string("Failed to determine updater package extract path.");
    return std::nullopt;
}

// Steps from the endpoint to a verified download; the caller holds `checking`.
Outcome find_update(App& app, const config::PackageInfo& package) {
    auto endpoint = update_endpoint();
    if (!endpoint) return Failed{endpoint.error()};
    UpdaterSettings settings = updater_settings();
    // Plain HTTP passes only when the settings allow it and the scheme is exactly "http"; every
    // scheme other than "https" and that one fails, e.g. "ftp".
    bool plain_ok = settings.allow_plain_http && endpoint->scheme == "http";
    if (endpoint->scheme != "https" && !plain_ok)
        return Failed{"The configured updater endpoint must use a secure protocol like `https`."};
    if (auto e = updater_build_error()) return Failed{*e};

    // Three results: an error, an empty optional meaning no newer release, or the release to
    // download.
    auto release = check_release(*endpoint, package.version, settings);
    if (!release) return Failed{release.error()};
    if (!*release) return NoUpdate{};
    (*release)->run_before_exit_hook = make_run_before_exit_hook(app);

    auto bytes = download_update(**release, settings);
    if (!bytes) return Failed{bytes.error()};
    // Copied before the move below empties the release.
    std::string version = (*release)->version;
    Updates& state = app.updates();
    {
        std::lock_guard<std::mutex> g(state.lock);
        state.pending = PendingUpdate{std::move(**release), std::move(*bytes)};
    }
    return Ready{version};
}

}  // namespace

// `manual` changes only what is reported: a background check shows a dialog just for a ready
// update, while a manual one also reports failure and "up to date".
void check_for_update(App& app, bool manual) {
    Updates& state = app.updates();
    // exchange returns the previous value, so a second caller sees true and returns at once, with
    // no report even when manual.
    if (state.checking.exchange(true)) return;  // another check is doing the work

    Outcome outcome = NoUpdate{};
    const config::PackageInfo package = config::make_package_info();
    try {
        std::optional<std::string> waiting;
        {
            std::lock_guard<std::mutex> g(state.lock);
            if (state.pending) waiting = state.pending->release.version;
        }
        // A waiting update is never downloaded again; a manual check offers its restart once more,
        // while a background check reports nothing, so the prompt does not come back on every
        // interval.
        if (waiting) outcome = manual ? Outcome(Ready{*waiting}) : Outcome(NoUpdate{});
        else outcome = find_update(app, package);
    } catch (const std::exception& e) {
        // never leave `checking` set behind a fault
        outcome = Failed{e.what()};
    }
    // Cleared before any dialog is posted, so a new check can start while a message is still open.
    state.checking.store(false);

    if (auto* f = std::get_if<Failed>(&outcome)) {
        std::fprintf(stderr, "[updates] %s\n", f->text.c_str());
        if (manual)
            post_message(app, "Update check failed",
                         package.name + " couldn't check for updates. Check your connection and try again.\n\n" + f->text,
                         MessageKind::Warning);
    } else if (auto* r = std::get_if<Ready>(&outcome)) {
        show_restart_prompt(app, r->version);
    } else if (manual) {
        post_message(app, "You're up to date", package.name + " " + package.version.text() + " is the newest version.",
                     MessageKind::Info);
    }
}

// The prompt text is built here; the answer arrives later on the dialog's own thread.
void show_restart_prompt(App& app, const std::string& version) {
    std::string name = config::make_package_info().name;
    std::string text = name + " " + version + " is ready. Restart now to finish updating. " +
                       "Or keep working and restart later.";
    // Captures `app` by reference, so the App must outlive both the dialog thread and the install
    // thread. A failed install thread start panics instead of dropping the update silently.
    post_question(app, "Update ready", text, "Restart Now", "Later", [&app](bool restart) {
        if (!restart) return;
        try {
            std::thread([&app] { guarded([&app] { install_pending_update(app); }); }).detach();
        } catch (const std::system_error& e) {
            panic(std::string("failed to spawn thread: ") + e.what());
        }
    });
}

}  // namespace kelvo::updates
