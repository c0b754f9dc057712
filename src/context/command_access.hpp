// Which of the window framework's own commands ("plugin:FACILITY|COMMAND") the page may call:
// the capability "default", resolved into a fixed list of grants for window "main" and the
// app's own pages. The program's 49 commands lie outside the list and go to the dispatcher.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kelvo {

enum class PageKind { Local, Remote };

// A window-label pattern: "*" matches any run of characters, "?" one character.
class LabelPattern {
public:
    explicit LabelPattern(std::string glob) : glob_(std::move(glob)) {}
    bool matches(const std::string& label) const;
    const std::string& text() const { return glob_; }

private:
    std::string glob_;
};

struct CommandGrant {
    PageKind page = PageKind::Local;
    std::vector<LabelPattern> windows;
    std::vector<LabelPattern> webviews;
    std::optional<int> scope_id;
};

// Ordered by the bytes of the key.
using CommandAccess = std::map<std::string, std::vector<CommandGrant>>;

struct ResolvedAccess {
    CommandAccess allowed;
    CommandAccess denied;
    bool check_own_commands = false;
};

// The list as the program ships it (97 keys, 98 grants).
ResolvedAccess resolve_default_capability();

struct Caller {
    std::string window;   // label of the calling window
    std::string webview;  // label of the calling web view
    PageKind page;        // Local when the page comes from the app's own origin
};

// Nothing when the call may run; otherwise the rejection text. Own commands (no "plugin:"
// prefix) pass for local pages without a lookup and are refused for any other page.
std::optional<std::string> check_command_access(const ResolvedAccess& access, const std::string& name,
                                                const Caller& caller);

std::string not_allowed_text(const std::string& name);

}  // namespace kelvo
