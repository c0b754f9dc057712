// Keeps the chat service's API key out of settings.json in clear.
//
// The member in the file holds one of these forms:
//   ""                                   no key
//   "kelvo-secret:keyring:<32 hex>"       the key lives in the Secret Service under that entry id
//   "kelvo-secret:box:<base64>"           24-byte nonce + secretbox of the key, keyed by the
//                                         per-user key file "secret.key" (mode 0600) in the
//                                         configuration folder
//   anything else                        a plain key written by hand or by an older build: read
//                                        unchanged, written protected by the next save
// A protected form that cannot be opened (entry gone, key file replaced, keyring locked and the
// unlock refused) reads as no key, so the user is asked for it again instead of sending garbage.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "main/result.hpp"

namespace kelvo::platform {

bool is_protected_secret(const std::string& stored);

// The form to store for `plain`: the Secret Service when one answers, else the key-file box.
// An empty key stays empty. Never gives the plain text back.
Result<std::string> protect_secret(const std::string& plain, const std::filesystem::path& config_dir);

// The plain key for a stored form (see above).
std::string reveal_secret(const std::string& stored, const std::filesystem::path& config_dir);

// Removes what a stored form keeps outside the file (a Secret Service entry); best effort.
void forget_secret(const std::string& stored);

// The key-file box alone (also used when no Secret Service answers).
Result<std::string> seal_with_key_file(const std::string& plain, const std::filesystem::path& config_dir);
std::optional<std::string> open_with_key_file(const std::string& stored, const std::filesystem::path& config_dir);

}  // namespace kelvo::platform
