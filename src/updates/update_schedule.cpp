/*
 * Runs the background update schedule. start_updates stores the before-exit hook and starts
 * update_loop on a detached thread. The loop waits FIRST_CHECK_DELAY, then checks and waits
 * CHECK_INTERVAL, over and over. A sleeper returning false ends the loop; the one used here always
 * returns true, so the loop lasts as long as the process.
 */
#include "updates/update_schedule.hpp"

#include <system_error>
#include <thread>

#include "main/panic.hpp"
#include "updates/before_exit.hpp"
#include "updates/update_check.hpp"

namespace kelvo::updates {

void update_loop(App& app, const Sleeper& sleep, const std::function<void(App&)>& check) {
    if (!sleep(FIRST_CHECK_DELAY)) return;
    for (;;) {
        check(app);
        // counted from the end of the check, whatever it found
        if (!sleep(CHECK_INTERVAL)) return;
    }
}

void start_updates(App& app) {
    // Stored before the thread starts, so any release a check finds can use this hook.
    store_before_exit_hook(stop_child_processes);
    try {
        std::thread([&app] {
            guarded([&app] {
                update_loop(
                    app,
                    [](std::chrono::seconds d) {
                        std::this_thread::sleep_for(d);
                        return true;
                    },
                    [](App& a) { check_for_update(a, false); });
            });
        }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

}  // namespace kelvo::updates
