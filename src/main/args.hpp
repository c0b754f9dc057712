// Argument types of the bridge and the decoded argument object a command body reads.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "main/json.hpp"

namespace kelvo {

enum class ArgType {
    String,
    Bool,
    U16,
    U32,
    U64,
    OptString,
    StringArray,
    OptStringArray,
    StringMap,     // object of string to string
    OptStringMap,
    Record,        // a named record, checked by its registered decoder
    OptRecord,
    RecordArray,   // array of a named record
};

struct ArgSpec {
    const char* key;
    ArgType type;
    const char* record = nullptr;  // record name for the Record kinds
};

// The JSON reader's text when a value does not fit a type, or nothing when it fits.
std::optional<std::string> type_mismatch(const Json& value, ArgType type);
// Describes a JSON value the way the reader's texts name it: `string "x"`, `integer 5`, `null`.
std::string describe_json(const Json& value);

// The checked arguments of one call. Every accessor assumes the dispatcher has checked the key
// against the command's table entry; reading an absent optional gives nothing.
class Args {
public:
    explicit Args(Json object) : obj_(std::move(object)) {}

    std::string str(const char* key) const;
    std::optional<std::string> opt_str(const char* key) const;
    bool boolean(const char* key) const;
    uint16_t u16(const char* key) const;
    uint32_t u32(const char* key) const;
    uint64_t u64(const char* key) const;
    std::vector<std::string> str_array(const char* key) const;
    std::optional<std::vector<std::string>> opt_str_array(const char* key) const;
    std::map<std::string, std::string> str_map(const char* key) const;
    std::optional<std::map<std::string, std::string>> opt_str_map(const char* key) const;
    // The raw value of a record argument (null when an optional one is absent).
    const Json& json(const char* key) const;

private:
    const Json* find(const char* key) const;
    Json obj_;
};

}  // namespace kelvo
