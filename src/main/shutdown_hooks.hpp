// The stop-alls of the subsystems that own child processes and threads. The core calls them at
// exit without linking the subsystems: each one installs its stopper with its commands.
#pragma once

namespace kelvo {

struct PtyState;
struct LspState;
struct WatchState;

using PtyStopper = void (*)(PtyState&);
using LspStopper = void (*)(LspState&);
using WatchStopper = void (*)(WatchState&);

void set_terminal_stopper(PtyStopper f);
void set_server_stopper(LspStopper f);
void set_watch_stopper(WatchStopper f);

// Kill every terminal session; stop every language server; end the current watch.
// Each does nothing while its subsystem has installed no stopper.
void kill_all_terminals(PtyState& state);
void stop_all_servers(LspState& state);
void stop_watching(WatchState& state);

}  // namespace kelvo
