// Checks a downloaded update against a minisign public key (Ed25519; the "ED" form signs the
// BLAKE2b-512 digest of the data) and the version named in the signature's trusted comment.
#pragma once
#include <string>

#include "main/result.hpp"

namespace kelvo::updates {

// key_b64 and signature_b64 hold the base64 of whole minisign key and signature files.
Status verify_update_signature(const std::string& data, const std::string& signature_b64, const std::string& key_b64,
                               const std::string& announced_version, bool require_signed_version);

// The first TAB-separated field beginning "version:" must name the announced version.
Status check_signed_version(const std::string& trusted_comment, const std::string& announced_version,
                            bool require_signed_version);

}  // namespace kelvo::updates
