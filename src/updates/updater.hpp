// The updater: asks the endpoint for a release, decides whether it is offered, and downloads
// and verifies its installer. Configured from the application's updater settings.
#pragma once
#include <optional>
#include <string>

#include "main/result.hpp"
#include "updates/semver.hpp"
#include "updates/updates_state.hpp"
#include "updates/url.hpp"

namespace kelvo::updates {

struct UpdaterSettings {
    std::string pubkey;  // base64 of a minisign public key file
    bool require_signed_version = true;
    // Only the test hook turns this on, for servers on the loopback address.
    bool allow_plain_http = false;
};

// The application's updater configuration (or what the test hook set in its place).
UpdaterSettings updater_settings();

// The endpoint address with its placeholders filled in for this build.
std::string fill_placeholders(std::string address, const SemVer& current);

// One request to the endpoint: a Release when one is offered, nothing when there is no update.
Result<std::optional<Release>> check_release(const Url& endpoint, const SemVer& current,
                                             const UpdaterSettings& settings);

// The whole installer, kept only when its signature and signed version verify.
Result<std::string> download_update(const Release& release, const UpdaterSettings& settings);

}  // namespace kelvo::updates
