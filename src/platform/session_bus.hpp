// Whether this login has a D-Bus session bus to talk to.
#pragma once

namespace kelvo::platform {

// True when DBUS_SESSION_BUS_ADDRESS names one or $XDG_RUNTIME_DIR/bus is a socket. Without
// either, GLib would start a bus daemon of its own through X11 that outlives the program, so the
// desktop services (Secret Service, file manager) count as absent instead. The first call also
// keeps a lost bus from ending the program.
bool session_bus_configured();

}  // namespace kelvo::platform
