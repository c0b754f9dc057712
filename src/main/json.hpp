#pragma once
// Records cross the bridge with their keys in a fixed order, so the ordered form is used everywhere.
#include <nlohmann/json.hpp>
#include <string>

namespace kelvo {
using Json = nlohmann::ordered_json;

// The compact text sent over the bridge. Text that is not valid UTF-8 never makes it throw:
// bad sequences become U+FFFD.
inline std::string to_wire(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace kelvo
