/*
 * Fetches a release description from the update endpoint and downloads the chosen installer.
 * updater_settings supplies the configuration, or whatever the test hook last stored under
 * g_override_lock. check_release fills the endpoint's placeholders, sends one GET, parses the JSON
 * and reads the manifest, then picks this platform's entry; it returns a Release only when the
 * version differs. download_update fetches that Release's url and returns the bytes only after
 * verify_update_signature accepts them. Failures come back as error texts, not exceptions.
 */
#include "updates/updater.hpp"

#include <mutex>

#include "context/config.hpp"
#include "updates/http_client.hpp"
#include "updates/manifest.hpp"
#include "updates/signature.hpp"
#include "updates/updater_test_hook.hpp"

namespace kelvo::updates {
namespace {

// Guards g_override, which set_updater_settings writes and each updater_settings call reads first.
std::mutex g_override_lock;
std::optional<UpdaterSettings> g_override;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a value that itself contains the pattern is
    // not replaced again.
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
}

std::string json_error_text(const std::exception& e) {
    // the reader's own words, without its "[json.exception...]" tag
    std::string what = e.what();
    // Only a message that starts with that tag and holds a "] " loses everything up to and
    // including the "] "; any other text is returned whole.
    if (auto close = what.find("] "); what.rfind("[json.exception", 0) == 0 && close != std::string::npos)
        what = what.substr(close + 2);
    return what;
}

}  // namespace

namespace test_hooks {
void set_updater_settings(std::optional<UpdaterSettings> settings) {
    std::lock_guard<std::mutex> g(g_override_lock);
    g_override = std::move(settings);
}
}  // namespace test_hooks

UpdaterSettings updater_settings() {
    {
        std::lock_guard<std::mutex> g(g_override_lock);
        // An override replaces the configuration entirely; the scoped lock is released before the
        // config is read.
        if (g_override) return *g_override;
    }
    const Json updater = config::make_app_config().plugins["updater"];
    UpdaterSettings s;
    s.pubkey = updater.value("pubkey", std::string());
    // Missing keys give an empty key and require the signed version; allow_plain_http always stays
    // false on this path.
    s.require_signed_version = updater.value("requireSignedVersion", true);
    return s;
}

std::string fill_placeholders(std::string address, const SemVer& current) {
    const std::pair<const char*, std::string> values[] = {
        {"current_version", percent_encode(current.text(), "+")},
        {"target", target_name()},
        {"arch", arch_name()},
        {"bundle_type", bundle_type()},
    };
    // The endpoint has already been through parse_url, which encodes braces in the path but not in
    // the query, so both spellings are filled. For example, a path holding %7B%7Barch%7D%7D and a
    // query holding {{target}} are each replaced.
    for (const auto& [name, value] : values) replace_all(address, std::string("%7B%7B") + name + "%7D%7D", value);
    for (const auto& [name, value] : values) replace_all(address, std::string("{{") + name + "}}", value);
    return address;
}

Result<std::optional<Release>> check_release(const Url& endpoint, const SemVer& current,
                                             const UpdaterSettings& settings) {
    auto url = parse_url(fill_placeholders(endpoint.href(), current));
    if (!url) return err(url.error());
    auto answer = http_get({*url, "application/json", settings.allow_plain_http},
                           [](long status) { return status >= 200 && status < 300 && status != 204; });
    if (!answer) return err(answer.error());
    // 204 means the endpoint has no update, not a failure.
    if (answer->status == 204) return std::optional<Release>();
    if (answer->status < 200 || answer->status > 299) return err("Could not fetch a valid release JSON from the remote");
    Json body;
    try {
        body = Json::parse(answer->body);
    } catch (const std::exception& e) {
        return err("error decoding response body: " + json_error_text(e));
    }
    auto manifest = read_manifest(body);
    if (!manifest) return err(manifest.error());
    bool offered = version_differs(current, manifest->version);
    // the entry is looked for first: a manifest without one for this platform is an error even
    // when it names the running version
    auto entry = choose_entry(*manifest, platform_keys());
    if (!entry) return err(entry.error());
    if (!offered) return std::optional<Release>();
    Release r;
    r.version = manifest->version_text;
    r.url = entry->url;
    r.signature = entry->signature;
    r.current_version = current.text();
    r.notes = manifest->notes;
    r.pub_date = manifest->pub_date;
    return std::optional<Release>(std::move(r));
}

Result<std::string> download_update(const Release& release, const UpdaterSettings& settings) {
    auto url = parse_url(release.url);
    if (!url) return err(url.error());
    auto answer = http_get({*url, "application/octet-stream", true},
                           [](long status) { return status >= 200 && status < 300; });
    if (!answer) return err(answer.error());
    if (answer->status < 200 || answer->status > 299)
        return err("`Download request failed with status: " + status_text(answer->status) + "`");
    auto verified = verify_update_signature(answer->body, release.signature, settings.pubkey, release.version,
                                            settings.require_signed_version);
    if (!verified) return err(verified.error());
    return std::move(answer->body);
}

}  // namespace kelvo::updates
