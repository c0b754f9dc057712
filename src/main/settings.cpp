/*
 * Reads, checks, normalizes and writes the user's settings file. Reading runs the text through
 * byte-order-mark and UTF-8 checks, then a SAX pass (StrictBuilder) that builds the value while
 * noting keys repeated in any object and refusing nesting past 128 levels, then read_record, which
 * fills Settings by member name or, for an array, by position, and fails on a repeated known
 * member or a mistyped value. Saving turns Settings back into JSON, replaces the API key with its
 * protected form, writes a temporary file and renames it over settings.json under a process-wide
 * lock. Loading falls back to default Settings on any read or parse failure.
 */
#include "main/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>

#include "fsops/core/path_text.hpp"
#include "main/args.hpp"
#include "main/dispatcher.hpp"
#include "main/os_error.hpp"
#include "main/text.hpp"
#include "platform/folders.hpp"
#include "platform/secret_store.hpp"

namespace kelvo {
namespace {

// Counts open objects and arrays together; with 128 open, the next container stops the parse with
// too_deep.
constexpr size_t kMaxDepth = 128;
// Far beyond any real settings file; a larger one is not read into memory at all.
constexpr off_t kMaxFileBytes = 64 << 20;

// Builds the value like the library's own reader, but notes every object that names a key twice
// (by its location, "" for the top) and stops past the nesting limit.
class StrictBuilder : public nlohmann::json_sax<Json> {
public:
    // The parsed value; it stays null until the first value is placed.
    Json root;
    std::map<std::string, std::set<std::string>> repeated;  // location of an object -> keys given twice
    // Set only by open, so the caller can tell a nesting failure from a syntax error once
    // sax_parse returns false.
    bool too_deep = false;

    // Each scalar is placed in the open container, or becomes the root when none is open;
    // returning true lets the parse go on.
    bool null() override { return put(nullptr); }
    bool boolean(bool v) override { return put(v); }
    bool number_integer(number_integer_t v) override { return put(v); }
    bool number_unsigned(number_unsigned_t v) override { return put(v); }
    bool number_float(number_float_t v, const string_t&) override { return put(v); }
    bool string(string_t& v) override { return put(v); }
    // Returning false stops the parse; JSON text does not produce binary values.
    bool binary(binary_t&) override { return false; }
    // A container is placed like a scalar and then pushed as a new level, so its members land
    // inside it.
    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    // A key seen before in the same object is recorded under that object's location:
    // {"a":{"x":1,"x":2}} gives repeated["/a"] = {"x"}. pending holds the key for the value placed
    // next.
    bool key(string_t& k) override {
        Level& top = levels_.back();
        if (!top.keys.insert(k).second) repeated[top.where].insert(k);
        top.pending = k;
        return true;
    }
    // Returning false ends the parse, and sax_parse then returns false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // One open container. Its pointer stays valid while the level is open, because values are only
    // added to the innermost container and the containers of outer levels are not changed until
    // inner ones close.
    struct Level {
        Json* value;
        std::string where;
        std::set<std::string> keys;
        std::string pending;
    };

    // Places a value in the open container; gives where it went and its location.
    std::pair<Json*, std::string> place(Json v) {
        if (levels_.empty()) {
            root = std::move(v);
            return {&root, ""};
        }
        Level& top = levels_.back();
        if (top.value->is_array()) {
            // An array element's location is the parent's plus its index: the third element of
            // "/projects" is "/projects/2".
            std::string where = top.where + "/" + std::to_string(top.value->size());
            top.value->push_back(std::move(v));
            return {&top.value->back(), where};
        }
        // a repeated key keeps the last value, as a map reads it
        Json& slot = (*top.value)[top.pending];
        slot = std::move(v);
        // Object members get the parent's location plus the key, so a project's path value sits at
        // "/projects/0/path".
        return {&slot, top.where + "/" + top.pending};
    }
    bool put(Json v) {
        place(std::move(v));
        return true;
    }
    bool open(Json v) {
        // The check comes before placing, so the refused container never enters the tree.
        if (levels_.size() >= kMaxDepth) {
            too_deep = true;
            return false;
        }
        auto [slot, where] = place(std::move(v));
        levels_.push_back(Level{slot, where, {}, {}});
        return true;
    }
    bool close() {
        levels_.pop_back();
        return true;
    }
    std::vector<Level> levels_;
};

using Repeated = std::map<std::string, std::set<std::string>>;

// A member of a record given twice is a fault; unknown keys are skipped, even twice.
std::optional<std::string> repeated_member(const Repeated& repeated, const std::string& where,
                                           bool (*known)(const std::string&)) {
    // Only keys repeated in the object at this location count, and of those only the ones the
    // record knows.
    auto it = repeated.find(where);
    if (it == repeated.end()) return std::nullopt;
    for (const auto& k : it->second)
        if (known(k)) return "duplicate field `" + k + "`";
    return std::nullopt;
}

std::string invalid_type(const Json& v, const char* expected) {
    return "invalid type: " + describe_json(v) + ", expected " + expected;
}

std::optional<std::string> read_string(const Json& v, std::string& out) {
    if (auto bad = type_mismatch(v, ArgType::String)) return bad;
    out = v.get<std::string>();
    return std::nullopt;
}

// Example: a signed 5 is rebuilt as an unsigned 5 and checked again; a negative number skips this
// and is judged by type_mismatch.
std::optional<std::string> read_u32(const Json& v, uint32_t& out) {
    // a record built in code may hold a non-negative number in signed form
    if (v.is_number_integer() && !v.is_number_unsigned() && v.get<int64_t>() >= 0)
        return read_u32(Json(v.get<uint64_t>()), out);
    if (auto bad = type_mismatch(v, ArgType::U32)) return bad;
    out = static_cast<uint32_t>(v.get<uint64_t>());
    return std::nullopt;
}

std::optional<std::string> read_bool(const Json& v, bool& out) {
    if (auto bad = type_mismatch(v, ArgType::Bool)) return bad;
    out = v.get<bool>();
    return std::nullopt;
}

// The map is cleared first, so a read replaces it rather than merging; entries are read as strings
// only after the StringMap check accepts the value.
std::optional<std::string> read_map(const Json& v, std::map<std::string, std::string>& out) {
    if (auto bad = type_mismatch(v, ArgType::StringMap)) return bad;
    out.clear();
    for (const auto& [k, e] : v.items()) out[k] = e.get<std::string>();
    return std::nullopt;
}

// An object is read by name and other keys are ignored; an array is read by position as path then
// name. Missing members stay empty, so ["/a"] gives path "/a" and name "".
std::optional<std::string> read_project(const Json& v, const std::string& where, const Repeated& repeated,
                                        Project& out) {
    out = Project{};
    if (v.is_object()) {
        if (auto bad = repeated_member(repeated, where, [](const std::string& k) { return k == "path" || k == "name"; }))
            return bad;
        for (const auto& [k, e] : v.items()) {
            std::optional<std::string> bad;
            if (k == "path") bad = read_string(e, out.path);
            else if (k == "name") bad = read_string(e, out.name);
            if (bad) return bad;
        }
        return std::nullopt;
    }
    if (v.is_array()) {
        if (v.size() > 2) return "invalid length " + std::to_string(v.size()) + ", expected struct Project with 2 elements";
        if (v.size() > 0)
            if (auto bad = read_string(v[0], out.path)) return bad;
        if (v.size() > 1)
            if (auto bad = read_string(v[1], out.name)) return bad;
        return std::nullopt;
    }
    return invalid_type(v, "struct Project");
}

// Element i is read with location where + "/i", the same text the builder used, so repeated keys
// inside a project object are found.
std::optional<std::string> read_projects(const Json& v, const std::string& where, const Repeated& repeated,
                                         std::vector<Project>& out) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
        Project p;
        if (auto bad = read_project(v[i], where + "/" + std::to_string(i), repeated, p)) return bad;
        out.push_back(std::move(p));
    }
    return std::nullopt;
}

// One member by its place in the fixed order.
std::optional<std::string> read_field(size_t index, const Json& v, const std::string& where, const Repeated& repeated,
                                      Settings& s) {
    // The case numbers follow kFieldNames; an index with no case leaves the Settings as they are.
    switch (index) {
        case 0: return read_projects(v, where, repeated, s.projects);
        case 1:
            // null clears the active project; any other value must be a string.
            if (v.is_null()) {
                s.active_project.reset();
                return std::nullopt;
            } else {
                std::string text;
                if (auto bad = read_string(v, text)) return bad;
                s.active_project = std::move(text);
                return std::nullopt;
            }
        case 2: return read_string(v, s.openrouter_api_key);
        case 3: return read_string(v, s.openrouter_model);
        case 4: return read_string(v, s.kelvo_model);
        case 5: return read_string(v, s.claude_model);
        case 6: return read_string(v, s.codex_model);
        case 7: return read_string(v, s.grok_model);
        case 8: return read_string(v, s.kelvo_args);
        case 9: return read_string(v, s.claude_args);
        case 10: return read_string(v, s.codex_args);
        case 11: return read_string(v, s.grok_args);
        case 12: return read_string(v, s.commit_provider);
        case 13: return read_string(v, s.commit_instructions);
        case 14: return read_map(v, s.claude_sessions);
        case 15: return read_map(v, s.ai_tabs);
        case 16: return read_u32(v, s.font_size);
        case 17: return read_u32(v, s.tab_size);
        case 18: return read_bool(v, s.word_wrap);
        case 19: return read_string(v, s.theme);
        case 20: return read_u32(v, s.sidebar_width);
        case 21: return read_u32(v, s.ai_panel_width);
        case 22: return read_u32(v, s.terminal_height);
        case 23: return read_bool(v, s.language_servers);
    }
    return std::nullopt;
}

// Position i names the member read_field reads as case i, and it is also the position used by the
// array form of the record.
const char* const kFieldNames[kSettingsFieldCount] = {
    "projects",        "active_project", "openrouter_api_key", "openrouter_model", "kelvo_model",
    "claude_model",    "codex_model",    "grok_model",         "kelvo_args",       "claude_args",
    "codex_args",      "grok_args",      "commit_provider",    "commit_instructions", "claude_sessions",
    "ai_tabs",         "font_size",      "tab_size",           "word_wrap",        "theme",
    "sidebar_width",   "ai_panel_width", "terminal_height",    "language_servers"};

// A linear search over the 24 names; an unknown key gives nothing and read_record skips it.
std::optional<size_t> field_index(const std::string& key) {
    for (size_t i = 0; i < kSettingsFieldCount; ++i)
        if (key == kFieldNames[i]) return i;
    return std::nullopt;
}

// Members the value does not give keep the defaults of Settings. In the object form a repeated
// known member at the top fails before any member is read; the array form may be shorter than 24,
// so [[], null] gives no projects, no active project and defaults elsewhere. The first member that
// fails ends the read.
Result<Settings> read_record(const Json& v, const Repeated& repeated) {
    Settings s;
    if (v.is_object()) {
        if (auto bad = repeated_member(repeated, "", [](const std::string& k) { return field_index(k).has_value(); }))
            return err(*bad);
        for (const auto& [k, e] : v.items()) {
            auto i = field_index(k);
            if (!i) continue;
            if (auto bad = read_field(*i, e, "/" + k, repeated, s)) return err(*bad);
        }
        return s;
    }
    if (v.is_array()) {
        if (v.size() > kSettingsFieldCount)
            return err("invalid length " + std::to_string(v.size()) + ", expected struct Settings with 24 elements");
        for (size_t i = 0; i < v.size(); ++i)
            if (auto bad = read_field(i, v[i], "/" + std::to_string(i), repeated, s)) return err(*bad);
        return s;
    }
    return err(invalid_type(v, "struct Settings"));
}

// replace_extension swaps ".json" for ".json.tmp": settings.json becomes settings.json.tmp, in the
// same folder.
std::filesystem::path tmp_path_for(const std::filesystem::path& file) {
    auto tmp = file;
    tmp.replace_extension("json.tmp");
    return tmp;
}

// The whole text goes to the temporary file, which is synced and closed before the rename, so
// settings.json holds either the old or the new text. O_NOFOLLOW refuses a temporary path that is
// a symbolic link.
Status write_whole(const std::filesystem::path& file, const std::string& bytes) {
    auto fail = [](int code) { return Status(err("cannot write settings: " + os_error(code))); };
    auto tmp = tmp_path_for(file);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(errno);
    // a leftover from an older build may carry wider rights
    if (::fchmod(fd, 0600) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    size_t off = 0;
    // A short write continues from the new offset; EINTR is retried, and a write of zero bytes is
    // reported as EIO.
    while (off < bytes.size()) {
        ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            int e = w < 0 ? errno : EIO;
            ::close(fd);
            return fail(e);
        }
        off += static_cast<size_t>(w);
    }
    // The data is synced before the rename so the name never points at contents not yet on disk.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (::close(fd) != 0) return fail(errno);
    if (::rename(tmp.c_str(), file.c_str()) != 0) return fail(errno);
    return ok();
}

// Gives nothing for a missing, unreadable, non-regular or oversized file. O_NONBLOCK keeps the
// open of a FIFO from blocking, and the size is checked again while reading in case the file grows
// after fstat.
std::optional<std::string> read_small_file(const std::filesystem::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > static_cast<size_t>(kMaxFileBytes)) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return out;
}

// The key as the file stores it, without opening it.
std::optional<std::string> stored_key_of(const std::filesystem::path& file) {
    auto text = read_small_file(file);
    if (!text) return std::nullopt;
    auto s = settings_from_text(*text);
    if (!s) return std::nullopt;
    return s->openrouter_api_key;
}

// Keys go through resolve_path. A key that is already normal always wins its slot, since
// operator[] overwrites; a key that changes only fills a slot still free, so of two changed keys
// resolving to the same text the first in sorted order stays.
void normalize_map(std::map<std::string, std::string>& m, bool& changed) {
    std::map<std::string, std::string> out;
    for (auto& [key, value] : m) {
        std::string normal = resolve_path(key).path;
        if (normal == key) {
            out[normal] = value;
        } else {
            changed = true;
            out.emplace(normal, value);  // kept only when that key is still free
        }
    }
    m = std::move(out);
}

}  // namespace

// No repeated-key record is passed, so duplicate checks do not apply to a value built in code.
Result<Settings> settings_from_json(const Json& value) { return read_record(value, {}); }

Result<Settings> settings_from_text(std::string_view text) {
    // the library's reader would skip a byte-order mark silently; this file format has none
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("a settings file does not begin with a byte-order mark");
    if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
    StrictBuilder b;
    // The strict flag makes anything after the top value an error.
    bool parsed = Json::sax_parse(text, &b, nlohmann::detail::input_format_t::json, true);
    // Checked before parsed because a nesting failure also makes the parse return false, and its
    // text is more precise.
    if (b.too_deep) return err("recursion limit exceeded");
    if (!parsed) return err("the settings file is not JSON");
    return read_record(b.root, b.repeated);
}

// Every member is written by name on each save; projects are written as objects, and no active
// project becomes null.
Json settings_to_json(const Settings& s) {
    Json j = Json::object();
    Json projects = Json::array();
    for (const auto& p : s.projects) {
        Json pj = Json::object();
        pj["path"] = p.path;
        pj["name"] = p.name;
        projects.push_back(std::move(pj));
    }
    auto map_json = [](const std::map<std::string, std::string>& m) {
        Json o = Json::object();
        for (const auto& [k, v] : m) o[k] = v;
        return o;
    };
    j["projects"] = std::move(projects);
    j["active_project"] = s.active_project ? Json(*s.active_project) : Json(nullptr);
    j["openrouter_api_key"] = s.openrouter_api_key;
    j["openrouter_model"] = s.openrouter_model;
    j["kelvo_model"] = s.kelvo_model;
    j["claude_model"] = s.claude_model;
    j["codex_model"] = s.codex_model;
    j["grok_model"] = s.grok_model;
    j["kelvo_args"] = s.kelvo_args;
    j["claude_args"] = s.claude_args;
    j["codex_args"] = s.codex_args;
    j["grok_args"] = s.grok_args;
    j["commit_provider"] = s.commit_provider;
    j["commit_instructions"] = s.commit_instructions;
    j["claude_sessions"] = map_json(s.claude_sessions);
    j["ai_tabs"] = map_json(s.ai_tabs);
    j["font_size"] = s.font_size;
    j["tab_size"] = s.tab_size;
    j["word_wrap"] = s.word_wrap;
    j["theme"] = s.theme;
    j["sidebar_width"] = s.sidebar_width;
    j["ai_panel_width"] = s.ai_panel_width;
    j["terminal_height"] = s.terminal_height;
    j["language_servers"] = s.language_servers;
    return j;
}

Result<std::string> settings_file_text(const Settings& s) {
    try {
        // Indent of two spaces, non-ASCII left as is; the strict handler throws on invalid UTF-8
        // in a string, and the catch turns that into an error.
        return settings_to_json(s).dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return err(e.what());
    }
}

// Paths are resolved; of projects whose resolved paths match, only the first is kept, with its own
// name. changed is true when any path, the active project or a map key was rewritten, or a project
// dropped. The active project is not checked against the list.
bool normalize_settings(Settings& s) {
    bool changed = false;
    std::vector<Project> kept;
    for (auto& p : s.projects) {
        std::string normal = resolve_path(p.path).path;
        if (normal != p.path) changed = true;
        p.path = std::move(normal);
        bool seen = false;
        for (const auto& k : kept) seen = seen || k.path == p.path;
        if (!seen) kept.push_back(std::move(p));
    }
    if (kept.size() < s.projects.size()) changed = true;
    s.projects = std::move(kept);
    if (s.active_project) {
        std::string normal = resolve_path(*s.active_project).path;
        if (normal != *s.active_project) changed = true;
        s.active_project = std::move(normal);
    }
    normalize_map(s.claude_sessions, changed);
    normalize_map(s.ai_tabs, changed);
    return changed;
}

Result<std::filesystem::path> settings_path() {
    auto dir = platform::ensure_app_config_dir();
    if (!dir) return err(dir.error());
    return *dir / "settings.json";
}

// Any read or parse failure gives default Settings; otherwise the stored key is passed through
// platform::reveal_secret with the file's folder.
Settings load_settings_from(const std::filesystem::path& file) {
    auto text = read_small_file(file);
    if (!text) return Settings{};
    auto s = settings_from_text(*text);
    if (!s) return Settings{};
    s->openrouter_api_key = platform::reveal_secret(s->openrouter_api_key, file.parent_path());
    return *s;
}

Settings load_settings() {
    auto file = settings_path();
    if (!file) return Settings{};
    return load_settings_from(*file);
}

Settings load_settings(App&) { return load_settings(); }

Status save_settings_to(const std::filesystem::path& file, const Settings& s) {
    // settings.json.tmp has one name: two saves of this process must not write it at once
    static std::mutex writing;
    std::lock_guard<std::mutex> hold(writing);
    auto dir = file.parent_path();
    // A copy, so the caller's Settings keep the key as given.
    Settings stored = s;
    // The stored form is kept while it still opens to the key being saved: a save then touches
    // the Secret Service only when the user changed the key. A form that cannot be opened now
    // (a locked keyring) reads as no key; saving no key keeps it, so the key is not lost.
    auto previous = stored_key_of(file);
    bool reuse = previous && platform::is_protected_secret(*previous) &&
                 platform::reveal_secret(*previous, dir) == s.openrouter_api_key;
    if (reuse) {
        stored.openrouter_api_key = *previous;
    } else {
        auto protectedKey = platform::protect_secret(s.openrouter_api_key, dir);
        // When protecting the key fails, nothing is written.
        if (!protectedKey) return err("cannot write settings: " + protectedKey.error());
        stored.openrouter_api_key = *protectedKey;
    }
    auto text = settings_file_text(stored);
    if (!text) return err(text.error());
    auto written = write_whole(file, *text);
    // The old stored form is forgotten only after the new file is in place and only when it was
    // replaced, so a failed write keeps the old entry in use.
    if (written && previous && !reuse) platform::forget_secret(*previous);
    return written;
}

Status save_settings(const Settings& s) {
    auto file = settings_path();
    if (!file) return err(file.error());
    return save_settings_to(*file, s);
}

Status save_settings(App&, const Settings& s) { return save_settings(s); }

// The "Settings" record check runs the same reader as settings_from_json and gives its error text,
// or nothing when the value reads.
void register_settings_record() {
    set_record_check("Settings", [](const Json& v) -> std::optional<std::string> {
        auto s = settings_from_json(v);
        if (s) return std::nullopt;
        return s.error();
    });
}

}  // namespace kelvo
