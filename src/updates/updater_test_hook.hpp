// For tests only: replaces the updater settings (public key, plain HTTP to a loopback server)
// within this process. Nothing outside the program's own code can reach it.
#pragma once
#include <optional>

#include "updates/updater.hpp"

namespace kelvo::updates::test_hooks {

void set_updater_settings(std::optional<UpdaterSettings> settings);

}  // namespace kelvo::updates::test_hooks
