// A D-Bus session bus of a test's own, ended with the test, so nothing reaches the user's bus.
// It starts no service on demand: only what the test itself runs answers on it.
#pragma once
#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"

namespace kelvo::testing {

// Owns a forked dbus-daemon. It is move-only, and the destructor sends SIGTERM to it unless it was
// moved from.
class PrivateBus {
public:
    // Nothing when dbus-daemon is missing or does not start. The bus's configuration goes in `dir`.
    static std::optional<PrivateBus> start(const std::vector<std::string>& env, const std::filesystem::path& dir) {
        // Looks only in /usr/bin and /bin, whatever the caller's PATH is.
        auto dbus = platform::find_on_path("dbus-daemon", "/usr/bin:/bin");
        if (!dbus) return std::nullopt;
        auto config = dir / "private-bus.conf";
        // The bus listens on a fresh socket under /tmp, authenticates with EXTERNAL, and lets any
        // client send, receive and own any name.
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                                 "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
                                 "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
        // --fork makes run_capture return once the parent exits. The code reads the address line
        // first, then the pid line.
        platform::ProcessSpec spec{
            *dbus, {"--config-file=" + config.string(), "--fork", "--print-address=1", "--print-pid=1"}, env,
            std::nullopt};
        auto out = platform::run_capture(spec);
        if (!out || out->code != 0) return std::nullopt;
        std::istringstream lines(out->out);
        std::string address, pid;
        std::getline(lines, address);
        std::getline(lines, pid);
        if (address.empty() || pid.empty()) return std::nullopt;
        // std::stol throws if the pid line is not a number.
        return PrivateBus(address, static_cast<pid_t>(std::stol(pid)));
    }
    // The source's pid becomes -1, so only one destructor sends the signal.
    PrivateBus(PrivateBus&& o) noexcept : address(std::move(o.address)), pid_(o.pid_) { o.pid_ = -1; }
    PrivateBus(const PrivateBus&) = delete;
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }

    // Waits until a program the test started owns `name` on this bus.
    bool wait_for_name(const std::string& name, std::chrono::seconds limit = std::chrono::seconds(10)) const {
        // Opens a private connection instead of GLib's shared session bus, so this process's
        // choice of session bus is left alone.
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!c) return false;
        bool owned = false;
        auto until = std::chrono::steady_clock::now() + limit;
        // Polls NameHasOwner every 50 ms. Each call may block up to 2000 ms, and a failed call
        // counts as not owned. With the default 10 s limit there are at most about 200 polls.
        while (!owned && std::chrono::steady_clock::now() < until) {
            GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (r) {
                gboolean has = FALSE;
                g_variant_get(r, "(b)", &has);
                g_variant_unref(r);
                owned = has;
            }
            if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The connection is released on both outcomes.
        g_object_unref(c);
        return owned;
    }

    // Public so tests can put it into DBUS_SESSION_BUS_ADDRESS.
    std::string address;

private:
    PrivateBus(std::string a, pid_t p) : address(std::move(a)), pid_(p) {}
    pid_t pid_;
};

}  // namespace kelvo::testing
