/*
 * Checks JSON command arguments against their declared ArgType and reads them back once checked.
 * type_mismatch builds a readable message from describe_json when a value has the wrong type or is
 * out of range, or returns nothing when it fits. The Args accessors look a member up by key and
 * convert it, treating a null member the same as a missing one. The required accessors dereference
 * find directly, so they rely on type_mismatch having passed for that key.
 */
#include "main/args.hpp"

#include <limits>

namespace kelvo {
namespace {

// Static, so json() can return a reference for a missing key that stays valid after the call.
const Json kNull = nullptr;

// For a u16, 70000 gives "invalid value: integer `70000`, expected u16", and -1 gives the same
// form with `-1`. 1.5 falls through to "invalid type: floating point `1.5`, expected u16".
std::optional<std::string> unsigned_mismatch(const Json& v, uint64_t max, const char* name) {
    if (v.is_number_unsigned()) {
        auto n = v.get<uint64_t>();
        if (n > max) return "invalid value: integer `" + std::to_string(n) + "`, expected " + name;
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        // a value built in C++ may hold a non-negative number as signed
        auto n = v.get<int64_t>();
        if (n >= 0 && static_cast<uint64_t>(n) <= max) return std::nullopt;
        return "invalid value: integer `" + std::to_string(n) + "`, expected " + name;
    }
    return "invalid type: " + describe_json(v) + ", expected " + name;
}

}  // namespace

// Strings are shown through dump(), so they appear quoted and escaped; arrays and objects are
// named only as "sequence" and "map", without their contents.
std::string describe_json(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
        case Json::value_t::string: return "string " + v.dump();
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

// Null is accepted only for the Opt forms; for a required type it reaches the switch and is
// reported as "invalid type: null". For arrays and maps, the first element that is not a string is
// the one named.
std::optional<std::string> type_mismatch(const Json& v, ArgType type) {
    auto is_opt = type == ArgType::OptString || type == ArgType::OptStringArray || type == ArgType::OptStringMap ||
                  type == ArgType::OptRecord;
    if (is_opt && v.is_null()) return std::nullopt;
    switch (type) {
        case ArgType::String:
        case ArgType::OptString:
            if (!v.is_string()) return "invalid type: " + describe_json(v) + ", expected a string";
            return std::nullopt;
        case ArgType::Bool:
            if (!v.is_boolean()) return "invalid type: " + describe_json(v) + ", expected a boolean";
            return std::nullopt;
        case ArgType::U16: return unsigned_mismatch(v, std::numeric_limits<uint16_t>::max(), "u16");
        case ArgType::U32: return unsigned_mismatch(v, std::numeric_limits<uint32_t>::max(), "u32");
        case ArgType::U64: return unsigned_mismatch(v, std::numeric_limits<uint64_t>::max(), "u64");
        case ArgType::StringArray:
        case ArgType::OptStringArray:
            if (!v.is_array()) return "invalid type: " + describe_json(v) + ", expected a sequence";
            for (const auto& e : v)
                if (!e.is_string()) return "invalid type: " + describe_json(e) + ", expected a string";
            return std::nullopt;
        case ArgType::StringMap:
        case ArgType::OptStringMap:
            if (!v.is_object()) return "invalid type: " + describe_json(v) + ", expected a map";
            for (const auto& [k, e] : v.items())
                if (!e.is_string()) return "invalid type: " + describe_json(e) + ", expected a string";
            return std::nullopt;
        // Only the outer array is checked; the records inside are not examined, and Record or
        // OptRecord accept any value, null included.
        case ArgType::RecordArray:
            if (!v.is_array()) return "invalid type: " + describe_json(v) + ", expected a sequence";
            return std::nullopt;
        case ArgType::Record:
        case ArgType::OptRecord: return std::nullopt;
    }
    return std::nullopt;
}

// Returns nullptr for every key when the arguments are not an object, so each optional accessor
// then yields nothing.
const Json* Args::find(const char* key) const {
    if (!obj_.is_object()) return nullptr;
    auto it = obj_.find(key);
    if (it == obj_.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string Args::str(const char* key) const { return find(key)->get<std::string>(); }

std::optional<std::string> Args::opt_str(const char* key) const {
    if (auto* v = find(key)) return v->get<std::string>();
    return std::nullopt;
}

bool Args::boolean(const char* key) const { return find(key)->get<bool>(); }
// The narrowing casts keep the value intact only because unsigned_mismatch has already bounded it
// to the u16 or u32 range.
uint16_t Args::u16(const char* key) const { return static_cast<uint16_t>(find(key)->get<uint64_t>()); }
uint32_t Args::u32(const char* key) const { return static_cast<uint32_t>(find(key)->get<uint64_t>()); }
uint64_t Args::u64(const char* key) const { return find(key)->get<uint64_t>(); }

std::vector<std::string> Args::str_array(const char* key) const {
    return find(key)->get<std::vector<std::string>>();
}

std::optional<std::vector<std::string>> Args::opt_str_array(const char* key) const {
    if (auto* v = find(key)) return v->get<std::vector<std::string>>();
    return std::nullopt;
}

std::map<std::string, std::string> Args::str_map(const char* key) const {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : find(key)->items()) out[k] = v.get<std::string>();
    return out;
}

std::optional<std::map<std::string, std::string>> Args::opt_str_map(const char* key) const {
    if (!find(key)) return std::nullopt;
    return str_map(key);
}

const Json& Args::json(const char* key) const {
    auto* v = find(key);
    return v ? *v : kNull;
}

}  // namespace kelvo
