#pragma once
// Records cross the bridge with their keys in a fixed order, so the ordered form is used everywhere.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kelvo {
using Json = nlohmann::ordered_json;

// The compact text sent over the bridge. Text that is not valid UTF-8 never makes it throw:
// bad sequences become U+FFFD. A prebuilt value is sent as the text it holds.
std::string to_wire(const Json& value);

// A long answer (thousands of paths) is cheaper to send when its wire text is written as the
// answer is gathered than as a tree of values that is serialised afterwards. Such a value travels
// as a binary value of its own subtype; only the answer itself may be one, never a part of it.
Json prebuilt_json(std::vector<std::uint8_t> wire_text);
bool is_prebuilt_json(const Json& value);
std::string_view prebuilt_text(const Json& value);
// The value as a tree, for callers that look inside an answer.
Json expand_prebuilt(Json value);

// Writes the wire text of an array of strings as the strings arrive.
class WireStringArray {
public:
    // `expected_bytes` is room set aside at once, so that a long list is not moved as it grows.
    explicit WireStringArray(size_t expected_bytes = 0);
    // `text` must be valid UTF-8; it is escaped exactly as to_wire would escape it.
    void add(std::string_view text);
    size_t size() const { return count_; }
    Json finish() &&;

private:
    void prepare_room();
    std::vector<std::uint8_t> text_;
    size_t count_ = 0;
    size_t ready_ = 0;  // bytes from the start of the room that are ready to be written
};

}  // namespace kelvo
