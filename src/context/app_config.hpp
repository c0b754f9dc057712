// The application's build-time identity, read by the core and the window layer.
#pragma once

namespace kelvo::config {

inline constexpr const char* kProductName = "Kelvo IDE";
inline constexpr const char* kVersion = "0.1.0-build.35";
// Names the per-user folder that holds settings.json and panic.log.
inline constexpr const char* kIdentifier = "dev.kelvoide.ide";
inline constexpr const char* kPackageName = "kelvo-ide";
inline constexpr const char* kDescription =
    "Kelvo IDE: an offline code editor with Claude, Codex, Grok and OpenRouter built in.";

}  // namespace kelvo::config
