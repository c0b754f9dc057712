// The one update endpoint address: the service base (KELVO_UPDATES_URL, else the built-in
// base), the application segment and the placeholders the updater fills in per request.
#pragma once
#include <optional>
#include <string>

#include "main/result.hpp"
#include "updates/url.hpp"

namespace kelvo::updates {

inline constexpr const char* kDefaultUpdateBase = "https://updates.kelvoide.dev";
inline constexpr const char* kBuildNumber = "35";

// The build number as "?build=N" takes it: trimmed, an optional "+", decimal digits, 64 bits.
std::optional<uint64_t> parse_build_number(const std::string& text);

// The address text for a base (trailing "/" removed) and build number.
std::string endpoint_text(std::string base, const std::string& build_number);

// Reads KELVO_UPDATES_URL anew on each call; errors are "bad update URL {}: {}".
Result<Url> update_endpoint();

}  // namespace kelvo::updates
