/*
 * Keeps each subsystem's stopper in an atomic pointer, so installing and calling need no lock;
 * each stop-all loads the pointer once and calls it only when one is set.
 */
#include "main/shutdown_hooks.hpp"

#include <atomic>

namespace kelvo {
namespace {
std::atomic<PtyStopper> g_pty{nullptr};
std::atomic<LspStopper> g_lsp{nullptr};
std::atomic<WatchStopper> g_watch{nullptr};
}  // namespace

void set_terminal_stopper(PtyStopper f) { g_pty = f; }
void set_server_stopper(LspStopper f) { g_lsp = f; }
void set_watch_stopper(WatchStopper f) { g_watch = f; }

void kill_all_terminals(PtyState& s) {
    if (auto f = g_pty.load()) f(s);
}
void stop_all_servers(LspState& s) {
    if (auto f = g_lsp.load()) f(s);
}
void stop_watching(WatchState& s) {
    if (auto f = g_watch.load()) f(s);
}

}  // namespace kelvo
