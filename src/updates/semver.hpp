// Semantic versions as the update road reads them, with the parser's reason on failure.
#pragma once
#include <string>

#include "context/config.hpp"
#include "main/result.hpp"

namespace kelvo::updates {

using config::SemVer;

// Semantic Versioning 2.0.0: MAJOR.MINOR.PATCH[-PRE][+BUILD], nothing else, no blanks.
Result<SemVer> parse_semver(const std::string& text);

// The text with every leading "v" removed.
std::string strip_leading_v(const std::string& text);

// Whether a release is offered: any of major, minor, patch, pre-release or build metadata
// differs from the running version. Lower versions count too.
bool version_differs(const SemVer& running, const SemVer& release);

}  // namespace kelvo::updates
