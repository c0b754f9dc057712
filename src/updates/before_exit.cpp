/*
 * Keeps one process-wide exit hook in an atomic pointer, where a compare-and-swap lets only the
 * first store succeed. Callables made for an App load the hook each time they run, so a hook
 * stored after they were made is still used.
 */
#include "updates/before_exit.hpp"

#include <atomic>

namespace kelvo::updates {
namespace {

// Written once, read without a lock afterwards.
std::atomic<ExitHook> BEFORE_EXIT_HOOK{nullptr};

}  // namespace

bool store_before_exit_hook(ExitHook hook) {
    ExitHook empty = nullptr;
    return BEFORE_EXIT_HOOK.compare_exchange_strong(empty, hook);
}

bool before_exit_hook_stored() { return BEFORE_EXIT_HOOK.load() != nullptr; }

std::function<void()> make_run_before_exit_hook(App& app) {
    App* handle = &app;
    return [handle] {
        if (ExitHook hook = BEFORE_EXIT_HOOK.load()) hook(*handle);
    };
}

}  // namespace kelvo::updates
