// Output bytes cross the JSON event channel as standard Base64 with padding.
#pragma once
#include <cstddef>
#include <string>

namespace kelvo::pty {

std::string base64_encode(const void* data, size_t size);

}  // namespace kelvo::pty
