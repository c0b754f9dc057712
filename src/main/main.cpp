// kelvo-ide: the program. For now it runs the back end without a window until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <thread>

#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/launcher.hpp"
#include "main/panic.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

using namespace kelvo;

int main() {
    install_panic_hook(platform::app_config_dir());
    platform::ignore_sigpipe();
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        install_all_commands();
        App app(std::make_shared<PrintingEventSink>(false), std::make_shared<HeadlessDialogs>());
        std::thread([] { guarded([] { (void)tool_path(); }); }).detach();
        std::fprintf(stderr, "Kelvo IDE back end running (no window yet); SIGINT or SIGTERM ends it\n");
        int sig = 0;
        sigwait(&stop, &sig);
        stop_child_processes(app);
        return 0;
    } catch (const Panic&) {
        return 101;
    } catch (const std::exception& e) {
        report_panic(e.what(), __FILE__, __LINE__);
        return 101;
    }
}
