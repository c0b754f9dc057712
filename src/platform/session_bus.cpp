#include "platform/session_bus.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace kelvo::platform {

namespace {

bool bus_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st;
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

bool session_bus_configured() {
    if (!bus_named()) return false;
    // GLib's shared connection (also the one libsecret uses) would end the whole program with
    // SIGTERM when the bus goes away, taking unsaved editor text with it.
    static const bool tamed = [] {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);  // the reference is kept for good
        return bus != nullptr;
    }();
    (void)tamed;
    return true;
}

}  // namespace kelvo::platform
