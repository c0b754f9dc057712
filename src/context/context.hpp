// The application context: everything the window layer is configured with, fixed when the
// program is built and assembled once at start-up on a thread of its own.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "context/asset_table.hpp"
#include "context/command_access.hpp"
#include "context/config.hpp"

namespace kelvo {

struct WindowIcon {
    std::string rgba;
    int width = 0, height = 0;
};

struct Context {
    config::AppConfig config;
    config::PackageInfo package;
    std::optional<WindowIcon> default_icon;
    ResolvedAccess access;
    std::unique_ptr<AssetTable> assets;
};

// Builds every part in order: configuration, asset table, icon, package record, command access.
Context generate_context(AssetTable table);

// The context thread's name (the system shows its first 15 characters).
inline constexpr const char* kContextThreadName = "kelvo-generated-context-creation";
inline constexpr size_t kContextThreadStack = 8u * 1024u * 1024u;

// Runs `build` on a new thread with an 8 MiB stack and waits for it. When the thread cannot be
// created this panics; when `build` panics or throws, the panic entry is written, one line goes to
// standard error and the process ends at once with status 101.
Context build_context_on_thread(std::function<Context()> build);

}  // namespace kelvo
