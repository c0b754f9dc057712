// The application's configuration records, fixed when the program is built: the identity, the
// one main window, the content security policy, the capability list and the updater settings.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/json.hpp"

namespace kelvo::config {

// The page is served from this scheme and host; its origin is the app's own origin.
inline constexpr const char* kAppScheme = "kelvo";
inline constexpr const char* kAppHost = "localhost";
inline constexpr const char* kAppOrigin = "kelvo://localhost";

// base64 of the minisign public key file of the project's update-signing key pair
// (src/context/updater_key.pub); the secret half never enters the repository.
inline constexpr const char* kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzk5MjcxQzg5NDU2MDY0QgpSV1JMQmxhVXlIR1N5UkV6UHVOdVkxUTBYWTgwOFNCTU53bmUrUjJLYWpoOEg0b0FmNC82bVR4dQo=";

// The policy of every page, before the page's script hashes are added to script-src.
std::string content_security_policy();

struct Position {
    double x = 0, y = 0;
};

struct WindowConfig {
    std::string label;
    std::string title;
    std::string url;
    double width = 800, height = 600;
    std::optional<double> min_width, min_height;
    // macOS-only keys, kept for completeness; no effect here
    std::string title_bar_style = "visible";
    bool hidden_title = false;
    std::optional<Position> traffic_light_position;
    // the defaults the window keeps
    bool decorations = true;
    bool resizable = true;
    bool visible = true;
    bool focus = true;
    bool drag_drop_enabled = true;
};

struct UpdaterConfig {
    std::string pubkey;
    bool require_signed_version = true;
    std::string windows_install_mode = "passive";
    Json to_json() const;
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp;
    std::vector<std::string> capabilities;
    bool with_global_api = true;
    std::string frontend_dist;
    std::vector<std::string> icons;
    Json plugins = Json::object();  // plugin name -> settings
};

struct SemVer {
    uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;    // "build.35"
    std::string build;  // build metadata after "+"
    std::string text() const;
    static std::optional<SemVer> parse(const std::string& text);
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

AppConfig make_app_config();
// Panics when the configured version text is not a semantic version.
PackageInfo make_package_info();

}  // namespace kelvo::config
