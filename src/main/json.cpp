#include "main/json.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace kelvo {
namespace {

// Marks a binary value as wire text made in advance; no command answers with binary data.
constexpr std::uint64_t kPrebuiltSubtype = 0x4B;

}  // namespace

std::string to_wire(const Json& value) {
    if (is_prebuilt_json(value)) return std::string(prebuilt_text(value));
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json prebuilt_json(std::vector<std::uint8_t> wire_text) { return Json::binary(std::move(wire_text), kPrebuiltSubtype); }

bool is_prebuilt_json(const Json& value) {
    if (!value.is_binary()) return false;
    const auto& b = value.get_binary();
    return b.has_subtype() && b.subtype() == kPrebuiltSubtype;
}

std::string_view prebuilt_text(const Json& value) {
    const auto& b = value.get_binary();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

Json expand_prebuilt(Json value) {
    if (!is_prebuilt_json(value)) return value;
    return Json::parse(prebuilt_text(value));
}

WireStringArray::WireStringArray(size_t expected_bytes) {
    text_.reserve(expected_bytes);
    text_.push_back('[');
}

void WireStringArray::add(std::string_view s) {
    if (text_.size() + 6 * s.size() + 8 > ready_) prepare_room();
    static constexpr char kHex[] = "0123456789abcdef";
    if (count_++ > 0) text_.push_back(',');
    text_.push_back('"');
    size_t run = 0;  // start of the stretch that needs no escape
    auto flush = [&](size_t end) { text_.insert(text_.end(), s.begin() + run, s.begin() + end); };
    for (size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        flush(i);
        run = i + 1;
        text_.push_back('\\');
        switch (c) {
            case '"': text_.push_back('"'); break;
            case '\\': text_.push_back('\\'); break;
            case '\b': text_.push_back('b'); break;
            case '\f': text_.push_back('f'); break;
            case '\n': text_.push_back('n'); break;
            case '\r': text_.push_back('r'); break;
            case '\t': text_.push_back('t'); break;
            default:
                for (char h : {'u', '0', '0', kHex[c >> 4], kHex[c & 15]}) text_.push_back(static_cast<std::uint8_t>(h));
        }
    }
    flush(s.size());
    text_.push_back('"');
}

// Touching fresh memory a page at a time costs a fault per page, and faults are dear on some
// machines (virtual ones above all): the room set aside is made ready a stretch at a time.
void WireStringArray::prepare_room() {
    constexpr size_t kStretch = 256 * 1024;
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto base = reinterpret_cast<uintptr_t>(text_.data());
    uintptr_t from = (base + ready_ + page - 1) & ~(page - 1);
    uintptr_t end = (base + text_.capacity()) & ~(page - 1);
    uintptr_t to = std::min(end, from + kStretch);
#ifdef MADV_POPULATE_WRITE
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#endif
    // past the room set aside the vector grows as usual
    ready_ = to > from ? to - base : SIZE_MAX;
}

Json WireStringArray::finish() && {
    text_.push_back(']');
    return prebuilt_json(std::move(text_));
}

}  // namespace kelvo
