// A D-Bus session bus of a test's own, ended with the test, so nothing reaches the user's bus.
#pragma once
#include <signal.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace kelvo::testing {

class PrivateBus {
public:
    // Nothing when dbus-daemon is missing or does not start.
    static std::optional<PrivateBus> start(const std::vector<std::string>& env) {
        auto dbus = platform::find_on_path("dbus-daemon", "/usr/bin:/bin");
        if (!dbus) return std::nullopt;
        platform::ProcessSpec spec{*dbus, {"--session", "--fork", "--print-address=1", "--print-pid=1"}, env,
                                   std::nullopt};
        auto out = platform::run_capture(spec);
        if (!out || out->code != 0) return std::nullopt;
        std::istringstream lines(out->out);
        std::string address, pid;
        std::getline(lines, address);
        std::getline(lines, pid);
        if (address.empty() || pid.empty()) return std::nullopt;
        return PrivateBus(address, static_cast<pid_t>(std::stol(pid)));
    }
    PrivateBus(PrivateBus&& o) noexcept : address(std::move(o.address)), pid_(o.pid_) { o.pid_ = -1; }
    PrivateBus(const PrivateBus&) = delete;
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    std::string address;

private:
    PrivateBus(std::string a, pid_t p) : address(std::move(a)), pid_(p) {}
    pid_t pid_;
};

}  // namespace kelvo::testing
