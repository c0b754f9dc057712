#include "main/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace kelvo {

std::string os_error(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer, which may not be buf.
    const char* msg = strerror_r(code, buf, sizeof buf);
    return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string last_os_error() { return os_error(errno); }

}  // namespace kelvo
