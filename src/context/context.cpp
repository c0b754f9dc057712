/*
 * Assembles the application context and runs its construction on a dedicated thread with a fixed
 * stack size, waiting for that thread to finish. Any failure during construction becomes an
 * immediate exit with status 101. The job record lives on the caller's stack and is shared by both
 * threads; the caller reads it only after the join.
 */
#include "context/context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/panic.hpp"

namespace kelvo {

Context generate_context(AssetTable table) {
    Context ctx;
    ctx.config = config::make_app_config();
    // The table is copied into heap storage owned by the context.
    ctx.assets = std::make_unique<AssetTable>(table);
    // A Linux executable carries no icon resource; the window keeps the desktop's default icon.
    ctx.default_icon = std::nullopt;
    ctx.package = config::make_package_info();
    ctx.access = resolve_default_capability();
    return ctx;
}

namespace {

struct ThreadJob {
    std::function<Context()> build;
    std::optional<Context> result;
    bool panicked = false;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    std::string name(kContextThreadName);
    // A Linux thread name holds at most 15 characters plus the terminator, and a longer name makes
    // the call fail, so the name is cut first.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    try {
        job->result.emplace(job->build());
    } catch (const Panic&) {
        job->panicked = true;
    } catch (const std::exception& e) {
        report_panic(e.what(), __FILE__, __LINE__);
        job->panicked = true;
    } catch (...) {
        report_panic("panic", __FILE__, __LINE__);
        job->panicked = true;
    }
    return nullptr;
}

}  // namespace

Context build_context_on_thread(std::function<Context()> build) {
    ThreadJob job{std::move(build), std::nullopt, false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, context_thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) panic(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
    if (job.panicked || !job.result) {
        // Standard error is flushed before _Exit, which ends the process without running
        // destructors or exit handlers.
        std::fputs("the generated application context panicked during creation\n", stderr);
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.result);
}

}  // namespace kelvo
