/*
 * Supplies the bodies of three commands that need no subsystem: the app facts, a log line from the
 * page, and the built-in commit-message instructions. install_builtin_commands registers them by
 * name with the dispatcher, which checks each call's arguments against its table entry before the
 * body runs, so ui_log can read "level" and "message" as strings without checking them again.
 */
#include "main/builtins.hpp"

#include <cstdlib>
#include <cstdio>
#include <filesystem>

#include "context/app_config.hpp"
#include "main/dispatcher.hpp"
#include "main/launcher.hpp"
#include "main/text.hpp"
#include "platform/folders.hpp"

namespace kelvo {

// A function-local static, built on the first call and kept for the life of the program, so every
// caller shares one string and the returned reference stays valid.
const std::string& default_commit_instructions() {
    static const std::string text =
        "You write the git commit message for the staged changes shown below.\n"
        "\n"
        "Keep it short. Most commits are one line.\n"
        "\n"
        "Subject line:\n"
        "- One line in the imperative mood (\"Add\", \"Fix\", \"Rename\", \"Remove\"), aim for 50 characters and "
        "never more than 72, no trailing period.\n"
        "- Say what the change does, not which file changed: \"Add retry to the webhook sender\", not \"Update "
        "webhooks.py\".\n"
        "- If recent commit subjects use a conventional-commit prefix (feat, fix, refactor, docs, test, chore, "
        "build, ci, perf), match that style with an optional scope, for example \"fix(billing): retry failed "
        "webhooks\". Otherwise write a plain subject in their voice.\n"
        "\n"
        "Body:\n"
        "- Usually none. A good subject is the whole message.\n"
        "- Add a body only when the subject cannot carry something a reader truly needs: a non-obvious reason for "
        "the change, a behaviour change, a new setting or migration, or a removed feature.\n"
        "- When you do, leave a blank line, then one or two short lines (or a couple of \"- \" bullets). Never more "
        "than three lines.\n"
        "- Do not list files, restate the diff, or pad with detail the subject already implies.\n"
        "\n"
        "Format:\n"
        "- Plain text only: no markdown, no code fences, no surrounding quotes, no heading such as \"Commit "
        "message:\", and nothing after the message.\n"
        "- Never mention the diff, this prompt, the tool or yourself.\n"
        "- No trailers of any kind: no Co-authored-by, Signed-off-by, Generated-by or similar lines, and no "
        "attribution to an AI, a model or a tool. The author is the person committing.\n"
        "\n"
        "Output only the commit message.";
    return text;
}

Json app_info() {
    // getenv gives null when HOME is unset, and the home path is then sent as an empty string.
    const char* home = std::getenv("HOME");
    Json info;
    info["version"] = config::kVersion;
    // paths are passed unchanged on Linux: a backslash is an ordinary file-name character here
    info["home"] = home && is_valid_utf8(home) ? std::string(home) : std::string();
    // Only the shell's file name is reported: "/usr/bin/zsh" gives "zsh".
    info["shell"] = std::filesystem::path(platform::user_shell()).filename().string();
    info["path"] = tool_path();
    // True whenever the variable is set, even to an empty value.
    info["selftest"] = std::getenv("KELVO_IDE_SELFTEST") != nullptr;
    info["os"] = "linux";
    info["updates"] = true;
    return info;
}

void install_builtin_commands() {
    set_command_body("app_info", [](App&, const Args&) -> Result<Json> { return app_info(); });
    set_command_body("ui_log", [](App&, const Args& a) -> Result<Json> {
        // For example, level "warn" and message "disk full" give "[ui:warn] disk full" and a line
        // feed, written to stderr in one call.
        std::string line = "[ui:" + a.str("level") + "] " + a.str("message") + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        // The page gets null as the answer.
        return Json(nullptr);
    });
    set_command_body("default_commit_instructions",
                     [](App&, const Args&) -> Result<Json> { return Json(default_commit_instructions()); });
}

}  // namespace kelvo
