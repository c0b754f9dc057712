/*
 * Checks and decodes the replace request and find options that the page sends, either as an object
 * keyed by field name or as an array in field order. The check functions return an error text in
 * the JSON reader's wording. find_options_of and replace_request_of assume that their value passed
 * the matching check, so callers must check first. kReplaceFields is the one table for both forms:
 * its index is the array position, and it gives each field's key, check and whether it is
 * required.
 */
#include "fsops/search_records.hpp"

#include "main/args.hpp"

namespace kelvo {
namespace {

// E.g. "invalid type: <description>, expected a boolean".
std::string expected(const Json& v, const char* what) {
    return "invalid type: " + describe_json(v) + ", expected " + what;
}

std::optional<std::string> check_bool(const Json& v) {
    if (!v.is_boolean()) return expected(v, "a boolean");
    return std::nullopt;
}

std::optional<std::string> check_string(const Json& v) {
    if (!v.is_string()) return expected(v, "a string");
    return std::nullopt;
}

std::optional<std::string> check_only(const Json& v) {
    // A null list is accepted, and replace_request_of then leaves `only` unset.
    if (v.is_null()) return std::nullopt;
    if (!v.is_array()) return expected(v, "a sequence");
    for (const auto& e : v)
        if (auto bad = check_string(e)) return bad;
    return std::nullopt;
}

std::optional<std::string> check_texts(const Json& v) {
    if (!v.is_object()) return expected(v, "a map");
    // Only the values are checked; keys of a JSON object are already strings.
    for (const auto& [k, e] : v.items())
        if (auto bad = check_string(e)) return bad;
    return std::nullopt;
}

std::string too_long(size_t n) { return "invalid length " + std::to_string(n) + ", expected fewer elements in array"; }

using Check = std::optional<std::string> (*)(const Json&);

struct Field {
    const char* key;
    Check check;
    bool required;
};

// replace_request_of reads fields by these indexes and the array form by position, so reordering
// entries changes both. The required fields come first, so an array may end early only after them.
const Field kReplaceFields[] = {
    {"root", check_string, true},          {"query", check_string, true}, {"replacement", check_string, true},
    {"options", check_find_options, false}, {"only", check_only, false},   {"unsaved", check_texts, false},
    {"dryRun", check_bool, false},
};

}  // namespace

// In object form, keys other than case and regex are ignored. In array form, up to two booleans
// are read as [case, regex], e.g. [true] is case-sensitive without regex, and a third element is
// an error.
std::optional<std::string> check_find_options(const Json& v) {
    if (v.is_object()) {
        for (const auto& [k, e] : v.items())
            if (k == "case" || k == "regex")
                if (auto bad = check_bool(e)) return bad;
        return std::nullopt;
    }
    if (v.is_array()) {
        for (size_t i = 0; i < v.size() && i < 2; ++i)
            if (auto bad = check_bool(v[i])) return bad;
        if (v.size() > 2) return too_long(v.size());
        return std::nullopt;
    }
    return expected(v, "struct FindOptions");
}

std::optional<std::string> check_replace_request(const Json& v) {
    if (v.is_object()) {
        // Unknown keys are ignored, and types are checked before missing fields, so a wrong type
        // is reported ahead of a missing field.
        for (const auto& [k, e] : v.items())
            for (const auto& f : kReplaceFields)
                if (k == f.key)
                    if (auto bad = f.check(e)) return bad;
        for (const auto& f : kReplaceFields)
            if (f.required && !v.contains(f.key)) return std::string("missing field `") + f.key + "`";
        return std::nullopt;
    }
    if (v.is_array()) {
        size_t n = std::size(kReplaceFields);
        // E.g. ["r","q"] fails at index 2 with "invalid length 2", while three strings pass with
        // all optional fields absent.
        for (size_t i = 0; i < n; ++i) {
            if (i >= v.size()) {
                if (kReplaceFields[i].required)
                    return "invalid length " + std::to_string(i) + ", expected struct ReplaceRequest with 7 elements";
                break;
            }
            if (auto bad = kReplaceFields[i].check(v[i])) return bad;
        }
        if (v.size() > n) return too_long(v.size());
        return std::nullopt;
    }
    return expected(v, "struct ReplaceRequest");
}

FindOptions find_options_of(const Json& v) {
    FindOptions o;
    if (v.is_object()) {
        o.case_sensitive = v.value("case", false);
        o.regex = v.value("regex", false);
    } else if (v.is_array()) {
        if (v.size() > 0) o.case_sensitive = v[0].get<bool>();
        if (v.size() > 1) o.regex = v[1].get<bool>();
    }
    return o;
}

ReplaceRequest replace_request_of(const Json& v) {
    // Resolves field i in either form, or null when it is absent.
    auto field = [&](size_t i) -> const Json* {
        if (v.is_array()) return i < v.size() ? &v[i] : nullptr;
        auto it = v.find(kReplaceFields[i].key);
        return it == v.end() ? nullptr : &*it;
    };
    ReplaceRequest r;
    // The three required fields are read without a null test; check_replace_request guarantees
    // that they exist.
    r.root = field(0)->get<std::string>();
    r.query = field(1)->get<std::string>();
    r.replacement = field(2)->get<std::string>();
    if (auto* o = field(3)) r.options = find_options_of(*o);
    if (auto* o = field(4); o && !o->is_null()) r.only = o->get<std::vector<std::string>>();
    if (auto* u = field(5))
        for (const auto& [k, e] : u->items()) r.unsaved[k] = e.get<std::string>();
    if (auto* d = field(6)) r.dry_run = d->get<bool>();
    return r;
}

}  // namespace kelvo
