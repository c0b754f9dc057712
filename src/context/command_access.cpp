/*
 * Decides whether a page's command call may run. resolve_default_capability expands a fixed table
 * of facility commands into the allow map, keyed "plugin:FACILITY|COMMAND", with grants for local
 * pages in window "main". check_command_access consults the deny map, then the allow map, matching
 * the caller's page kind and labels against each grant's glob patterns. Commands without the
 * prefix bypass both maps and depend only on the page kind and check_own_commands.
 */
#include "context/command_access.hpp"

#include <initializer_list>

namespace kelvo {

bool LabelPattern::matches(const std::string& label) const {
    // iterative glob match with one backtrack point
    size_t p = 0, s = 0, star = std::string::npos, mark = 0;
    while (s < label.size()) {
        if (p < glob_.size() && (glob_[p] == '?' || glob_[p] == label[s])) {
            ++p;
            ++s;
        } else if (p < glob_.size() && glob_[p] == '*') {
            star = p++;
            mark = s;
        } else if (star != std::string::npos) {
            p = star + 1;
            s = ++mark;
        } else {
            return false;
        }
    }
    while (p < glob_.size() && glob_[p] == '*') ++p;
    return p == glob_.size();
}

std::string not_allowed_text(const std::string& name) { return "Command " + name + " not allowed by ACL"; }

ResolvedAccess resolve_default_capability() {
    struct Facility {
        const char* name;
        std::initializer_list<const char*> commands;
    };
    // What the default sets of the registered facilities, plus the three extra window
    // permissions, allow: the capability as resolved against the permission manifests.
    static const Facility kGranted[] = {
        {"app",
         {"bundle_type", "framework_version", "identifier", "name", "register_listener", "remove_listener",
          "supports_multiple_windows", "version"}},
        {"dialog", {"message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
          "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
          "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
          "text"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
          "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
          "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable",
          "is_decorated", "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized",
          "is_minimizable", "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position",
          "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "set_title", "start_dragging",
          "theme", "title"}},
    };
    ResolvedAccess access;
    for (const auto& f : kGranted) {
        for (const char* c : f.commands) {
            std::string cmd = c;
            std::vector<CommandGrant> grants;
            // This is the only doubled entry. The second identical grant changes no outcome,
            // because counts stops at the first grant that matches.
            int count = (std::string(f.name) == "window" && cmd == "internal_toggle_maximize") ? 2 : 1;
            // Each grant covers only local pages whose window label matches "main"; no web-view
            // pattern and no scope are set.
            for (int i = 0; i < count; ++i) grants.push_back({PageKind::Local, {LabelPattern("main")}, {}, std::nullopt});
            access.allowed.emplace("plugin:" + std::string(f.name) + "|" + cmd, std::move(grants));
        }
    }
    return access;
}

std::optional<std::string> check_command_access(const ResolvedAccess& access, const std::string& name,
                                                const Caller& caller) {
    if (!name.starts_with("plugin:")) {
        // With check_own_commands set, even local pages are refused own commands, because no map
        // is ever consulted for them.
        if (caller.page == PageKind::Local && !access.check_own_commands) return std::nullopt;
        return not_allowed_text(name);
    }
    // A grant counts when its page kind equals the caller's and either one of its window patterns
    // matches the window label or one of its web-view patterns matches the web-view label.
    auto counts = [&](const std::vector<CommandGrant>& grants) {
        for (const auto& g : grants) {
            if (g.page != caller.page) continue;
            for (const auto& w : g.windows)
                if (w.matches(caller.window)) return true;
            for (const auto& w : g.webviews)
                if (w.matches(caller.webview)) return true;
        }
        return false;
    };
    // Deny wins over allow: a matching deny grant refuses the call even when an allow grant would
    // also match.
    if (auto d = access.denied.find(name); d != access.denied.end() && counts(d->second)) return not_allowed_text(name);
    auto a = access.allowed.find(name);
    // An unknown command is refused, and so is a known one whose grants are all for other page
    // kinds or labels.
    if (a == access.allowed.end() || !counts(a->second)) return not_allowed_text(name);
    return std::nullopt;
}

}  // namespace kelvo
