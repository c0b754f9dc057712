/*
 * Encodes bytes as standard padded Base64 with libsodium, and returns the text without its
 * terminator.
 */
#include "pty/pty_base64.hpp"

#include <sodium.h>

namespace kelvo::pty {

std::string base64_encode(const void* data, size_t size) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The length includes room for a NUL: 3 bytes need 4 characters plus 1, so 5.
    std::string out(sodium_base64_ENCODED_LEN(size, variant), '\0');
    sodium_bin2base64(out.data(), out.size(), static_cast<const unsigned char*>(data), size, variant);
    out.resize(out.size() - 1);  // the encoder's terminating NUL
    return out;
}

}  // namespace kelvo::pty
