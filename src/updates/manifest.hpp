// The release manifest the update endpoint answers with, and the choice of this platform's entry.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/json.hpp"
#include "main/result.hpp"
#include "updates/semver.hpp"

namespace kelvo::updates {

struct PlatformEntry {
    std::string url;
    std::string signature;
};

struct UpdateManifest {
    std::string version_text;  // without the leading "v" characters
    SemVer version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // per-platform form when set; otherwise the single entry below
    std::optional<std::vector<std::pair<std::string, PlatformEntry>>> platforms;
    std::optional<PlatformEntry> single;
};

// Errors are the reader's texts without a position, e.g. "missing field `version`".
Result<UpdateManifest> read_manifest(const Json& value);

// Keys tried for this build, in order: "{target}-{arch}-{bundle}", then "{target}-{arch}".
std::vector<std::string> platform_keys();
// The entry for this platform, or the no-entry text naming the keys tried.
Result<PlatformEntry> choose_entry(const UpdateManifest& manifest, const std::vector<std::string>& keys);

// RFC 3339 date and time; the reason text when it is not one.
std::optional<std::string> rfc3339_error(const std::string& text);

// The operating system, processor and bundle kind this build reports.
std::string target_name();
std::string arch_name();
std::string bundle_type();

}  // namespace kelvo::updates
