// kelvo-ide: the program. Start-up in a fixed order: panic hook, the application handle with its
// states, the dispatcher, the setup step, the application context (built on its own thread), the
// window; then the GTK main loop until the window closes or SIGINT/SIGTERM arrives. Every way
// out runs the exit event, which stops terminals and language servers.
#include <unistd.h>

#include <cstdio>
#include <system_error>
#include <thread>

#include "context/asset_table.hpp"
#include "context/context.hpp"
#include "main/dispatcher.hpp"
#include "main/launcher.hpp"
#include "main/panic.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "platform/window/window_layer.hpp"
#include "updates/update_schedule.hpp"

using namespace kelvo;

namespace {

// Runs once when the event loop is ready.
void setup_step(App& app) {
    try {
        // the tool search path is computed once, off the loop; whoever needs it first waits for it
        std::thread([] { guarded([] { (void)tool_path(); }); }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
    updates::start_updates(app);
}

// The exit event (not the exit request): terminals first, then language servers.
void on_exit_event(App& app) {
    std::fputs("[kelvo] exit: stopping terminals and language servers\n", stderr);
    stop_child_processes(app);
}

}  // namespace

int main() {
    install_panic_hook(platform::app_config_dir());
    platform::ignore_sigpipe();
    int code = 0;
    try {
        auto events = std::make_shared<window::WindowEventSink>();
        App app(events, std::make_shared<window::WindowDialogs>());
        install_all_commands();
        AssetTable assets = embedded_asset_table();
        Context context = build_context_on_thread([assets] { return generate_context(assets); });
        if (!window::init_gtk()) panic("error while building Kelvo IDE: cannot open the display");
        auto layer = window::build_window(std::move(context), app, events, setup_step, on_exit_event);
        code = window::run_window(*layer);
    } catch (const Panic&) {
        code = 101;
    } catch (const std::exception& e) {
        report_panic(e.what(), __FILE__, __LINE__);
        code = 101;
    }
    // Worker threads may still be inside a job; end without unwinding the process under them.
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}
