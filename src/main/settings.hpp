// The user's settings: one record, stored as settings.json in the configuration folder and read
// afresh by every reader (nothing is kept in memory between calls).
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/json.hpp"
#include "main/result.hpp"

namespace kelvo {

class App;

struct Project {
    std::string path;
    std::string name;
    bool operator==(const Project&) const = default;
};

// Members in their fixed order: the order in the file, in the reply and in the array form.
struct Settings {
    std::vector<Project> projects;
    std::optional<std::string> active_project;
    std::string openrouter_api_key;  // plain here; protected in the file
    std::string openrouter_model = "anthropic/claude-sonnet-4.5";
    std::string kelvo_model;
    std::string claude_model;
    std::string codex_model;
    std::string grok_model;
    std::string kelvo_args;
    std::string claude_args;
    std::string codex_args;
    std::string grok_args;
    std::string commit_provider = "claude";
    std::string commit_instructions;
    std::map<std::string, std::string> claude_sessions;  // ordered by the keys' UTF-8 bytes
    std::map<std::string, std::string> ai_tabs;
    uint32_t font_size = 13;
    uint32_t tab_size = 4;
    bool word_wrap = false;
    std::string theme = "dark";
    uint32_t sidebar_width = 280;
    uint32_t ai_panel_width = 460;
    uint32_t terminal_height = 260;
    bool language_servers = true;
    bool operator==(const Settings&) const = default;
};

inline constexpr size_t kSettingsFieldCount = 24;

// Reads a record from a parsed value (object or array form); any fault rejects the whole record.
Result<Settings> settings_from_json(const Json& value);
// Reads the file's text strictly: no byte-order mark, valid UTF-8, no key twice in the record or
// a project, nesting at most 128 deep, nothing but white space after the record.
Result<Settings> settings_from_text(std::string_view text);

// The record as JSON with its 24 members in order (the key as held, plain).
Json settings_to_json(const Settings& s);
// The file's bytes: two-space layout, no line break after the last brace.
Result<std::string> settings_file_text(const Settings& s);

// Tidies the stored paths in place; true when anything changed.
bool normalize_settings(Settings& s);

// <configuration folder>/settings.json, the folder created when missing.
Result<std::filesystem::path> settings_path();

// Never fails: a missing, unreadable or faulty file gives the defaults.
Settings load_settings();
Settings load_settings(App& app);
Settings load_settings_from(const std::filesystem::path& file);

// Protects the key, writes settings.json.tmp (mode 0600), flushes it and renames it over.
Status save_settings(const Settings& s);
Status save_settings(App& app, const Settings& s);
Status save_settings_to(const std::filesystem::path& file, const Settings& s);

// Registers the check of the "Settings" record argument with the dispatcher.
void register_settings_record();

}  // namespace kelvo
