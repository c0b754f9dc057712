/*
 * Tests the access list resolved from the default capability: its keys, its grants and whom each
 * grant covers. It then checks the allow or refuse decision for sample calls, which is returned as
 * an empty optional or a message. Further tests show that denied entries take precedence over
 * allowed grants and how label globs match.
 */
#include <gtest/gtest.h>

#include "context/command_access.hpp"

using namespace kelvo;

TEST(CommandAccess, ShipsNinetySevenKeysAndNinetyEightGrantsForMainOnly) {
    auto a = resolve_default_capability();
    ASSERT_EQ(a.allowed.size(), 97u);
    size_t grants = 0;
    for (const auto& [key, list] : a.allowed) {
        EXPECT_TRUE(key.starts_with("plugin:")) << key;
        for (const auto& g : list) {
            ++grants;
            EXPECT_EQ(g.page, PageKind::Local);
            ASSERT_EQ(g.windows.size(), 1u);
            EXPECT_EQ(g.windows[0].text(), "main");
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope_id);
        }
    }
    // There is one more grant than keys because plugin:window|internal_toggle_maximize carries two
    // grants, as checked below.
    EXPECT_EQ(grants, 98u);
    EXPECT_EQ(a.allowed.begin()->first, "plugin:app|bundle_type");
    EXPECT_EQ(a.allowed.rbegin()->first, "plugin:window|title");
    EXPECT_EQ(a.allowed.at("plugin:window|internal_toggle_maximize").size(), 2u);
    EXPECT_TRUE(a.denied.empty());
    EXPECT_FALSE(a.check_own_commands);
    std::map<std::string, int> per_facility;
    // "plugin:" is 7 characters, so for "plugin:window|title" the '|' is at 13 and substr(7, 6)
    // gives "window". The per-facility counts add up to the 97 keys.
    for (const auto& [key, _] : a.allowed) ++per_facility[key.substr(7, key.find('|') - 7)];
    EXPECT_EQ(per_facility, (std::map<std::string, int>{{"app", 8}, {"dialog", 3}, {"event", 4}, {"image", 5},
                                                        {"menu", 22}, {"path", 8}, {"resources", 1}, {"tray", 12},
                                                        {"webview", 4}, {"window", 30}}));
}

TEST(CommandAccess, DecidesEachCall) {
    auto a = resolve_default_capability();
    const Caller main_local{"main", "main", PageKind::Local};
    struct Case {
        std::string name;
        Caller caller;
        bool allowed;
    } cases[] = {
        {"plugin:window|set_title", main_local, true},
        {"plugin:window|start_dragging", main_local, true},
        {"plugin:window|internal_toggle_maximize", main_local, true},
        {"plugin:dialog|open", main_local, true},
        {"plugin:event|listen", main_local, true},
        {"plugin:event|unlisten", main_local, true},
        {"app_info", main_local, true},
        {"no_such_own_command", main_local, true},  // the dispatcher answers it
        {"plugin:window|set_size", main_local, false},
        {"plugin:updater|check", main_local, false},
        {"plugin:window|title ", main_local, false},
        {"plugin:event|listen", {"other", "other", PageKind::Local}, false},
        {"plugin:event|listen", {"main", "main", PageKind::Remote}, false},
        {"app_info", {"main", "main", PageKind::Remote}, false},
    };
    // Names without the plugin: prefix are own commands, and the main window's local page may call
    // any of them, but a remote page may not. Plugin names must match a key exactly, so a trailing
    // space is refused.
    for (const auto& c : cases) {
        auto r = check_command_access(a, c.name, c.caller);
        // No value means the call is allowed; a value is the refusal message.
        EXPECT_EQ(!r.has_value(), c.allowed) << c.name << " from " << c.caller.window;
        if (r) {
            EXPECT_EQ(*r, "Command " + c.name + " not allowed by ACL");
        }
    }
}

TEST(CommandAccess, DeniedEntriesWin) {
    auto a = resolve_default_capability();
    // A denied entry whose glob "ma*" covers main refuses that command despite its allowed grant,
    // and leaves other commands alone.
    a.denied["plugin:window|title"].push_back({PageKind::Local, {LabelPattern("ma*")}, {}, std::nullopt});
    EXPECT_TRUE(check_command_access(a, "plugin:window|title", {"main", "main", PageKind::Local}));
    EXPECT_FALSE(check_command_access(a, "plugin:window|set_title", {"main", "main", PageKind::Local}));
}

TEST(LabelPattern, Globs) {
    struct Case {
        const char* glob;
        const char* label;
        bool match;
    } cases[] = {{"main", "main", true},   {"main", "mainx", false}, {"main", "mai", false}, {"m*", "main", true},
                 {"*n", "main", true},     {"m?in", "main", true},   {"*", "", true},        {"a*b*c", "axxbyc", true},
                 {"a*b*c", "axxbyd", false}, {"", "", true},         {"", "x", false}};
    // * matches any run of characters including none, and ? matches exactly one. The whole label
    // must match, so an empty pattern matches only the empty label.
    for (const auto& c : cases) EXPECT_EQ(LabelPattern(c.glob).matches(c.label), c.match) << c.glob << " " << c.label;
}
