/*
 * Finds per-user locations from the environment: the configuration folder, the home folder and the
 * login shell. ensure_app_config_dir builds on app_config_dir, creating the folder and limiting it
 * to its owner.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "context/app_config.hpp"
#include "main/os_error.hpp"

namespace kelvo::platform {

std::optional<std::filesystem::path> app_config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative XDG_CONFIG_HOME is ignored and $HOME/.config is used instead; for
    // example XDG_CONFIG_HOME=cfg falls through to HOME.
    if (xdg && *xdg && xdg[0] == '/') return std::filesystem::path(xdg) / config::kIdentifier;
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::filesystem::path(home) / ".config" / config::kIdentifier;
}

Result<std::filesystem::path> ensure_app_config_dir() {
    auto dir = app_config_dir();
    if (!dir) return err("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return err("cannot create " + dir->string() + ": " + os_error(ec.value()));
    ::chmod(dir->c_str(), 0700);
    return *dir;
}

std::optional<std::string> home_dir() {
    const char* home = std::getenv("HOME");
    if (!home) return std::nullopt;
    return std::string(home);
}

std::string user_shell() {
    const char* sh = std::getenv("SHELL");
    // Each candidate must be executable by this process; an unset, empty or non-executable $SHELL
    // falls through to the password entry.
    if (sh && *sh && ::access(sh, X_OK) == 0) return sh;
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell &&
                                                   ::access(pw->pw_shell, X_OK) == 0)
        return pw->pw_shell;
    return "/bin/sh";
}

}  // namespace kelvo::platform
