// The process-wide hook that stops terminals and language servers before an installer runs.
#pragma once
#include <functional>

#include "main/app.hpp"

namespace kelvo::updates {

using ExitHook = void (*)(App&);

// Stores the hook once; a later store is discarded and the first hook stays. False then.
bool store_before_exit_hook(ExitHook hook);
bool before_exit_hook_stored();

// A callable that runs the stored hook (if any) with this handle, each time it is called.
std::function<void()> make_run_before_exit_hook(App& app);

}  // namespace kelvo::updates
