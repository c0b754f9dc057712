/*
 * Builds the provider list shown to the user and sends one prompt to one chosen provider. Every
 * list entry comes from provider(). An agent-tool entry is available when find_tool locates its
 * program, and the chat-service entry is available when a non-blank API key is set. complete()
 * cleans up the model and folder arguments, picks a runner by provider id and trims whatever reply
 * comes back. Each tool runner builds a fixed argument list and goes through run_cli with the
 * chosen folder as its working directory; the codex runner reads its reply from a file in a fresh
 * private folder, which it removes afterwards.
 */
#include "ai/providers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ai/ai_text.hpp"
#include "ai/openrouter.hpp"
#include "ai/run_cli.hpp"
#include "main/launcher.hpp"
#include "main/os_error.hpp"
#include "main/text.hpp"

namespace kelvo::ai {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInstallerPage = "https://kelvoide.dev/download/installer/";

// All five keys are always set. detail is the tool's path when it is available, and otherwise a
// hint for the user; for the API entry it is the model setting.
Json provider(const std::string& id, const std::string& name, const char* kind, bool available,
              const std::string& detail) {
    Json p = Json::object();
    p["id"] = id;
    p["name"] = name;
    p["kind"] = kind;
    p["available"] = available;
    p["detail"] = detail;
    return p;
}

// Starts from tool_command's spec for the program, then replaces its working folder and its whole
// argument list.
platform::ProcessSpec tool_in(const std::string& program, const std::string& folder,
                              std::vector<std::string> args) {
    auto spec = tool_command(program);
    spec.cwd = folder;
    spec.args = std::move(args);
    return spec;
}

// A caller's model takes precedence over the grok_model setting. No input is passed, so run_cli
// gives the tool a null standard input and the prompt travels only in the arguments.
Result<std::string> run_grok(const Settings& s, const std::string& folder, const std::string& prompt,
                             const std::optional<std::string>& model) {
    std::string chosen = model.value_or(s.grok_model);
    std::vector<std::string> args = {"--output-format", "plain", "--no-plan", "--disable-web-search",
                                     "--no-subagents",  "--cwd",  folder};
    // For example, with no model and an empty setting no -m is added, so the tool's own default
    // applies; with the setting "x" the arguments end in "-m x -p {prompt}".
    if (!chosen.empty()) args.insert(args.end(), {"-m", chosen});
    // the tool takes its prompt only as an argument; it never passes through a shell
    args.insert(args.end(), {"-p", prompt});
    return run_cli(tool_in("grok", folder, std::move(args)), std::nullopt);
}

// Ignores the settings, and the model defaults to "haiku". The prompt goes to standard input
// rather than the arguments, and only this run gets MAX_THINKING_TOKENS=0 added to its
// environment.
Result<std::string> run_claude(const std::string& folder, const std::string& prompt,
                               const std::optional<std::string>& model) {
    auto spec = tool_in("claude", folder,
                        {"-p", "--output-format", "text", "--model", model.value_or("haiku"), "--tools", "",
                         "--strict-mcp-config", "--disable-slash-commands", "--no-session-persistence"});
    spec.env = tool_environment({"MAX_THINKING_TOKENS=0"});
    return run_cli(spec, prompt);
}

// A folder of our own for the reply file, so nobody else can put a file or link in its place.
Result<fs::path> private_folder() {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    // mkdtemp rewrites the XXXXXX in place and creates the folder with mode 0700, so afterwards
    // pattern holds the created path.
    std::string pattern = (base / "kelvo-ide-codex-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return err("cannot create a folder in " + base.string() + ": " + last_os_error());
    return fs::path(pattern);
}

// The trailing "-" makes the tool read the prompt from standard input, and -o names the file it
// writes its final reply to.
Result<std::string> run_codex(const Settings& s, const std::string& folder, const std::string& prompt,
                              const std::optional<std::string>& model) {
    auto dir = private_folder();
    if (!dir) return err(dir.error());
    fs::path reply_file = *dir / ("kelvo-ide-codex-" + std::to_string(::getpid()) + ".txt");
    std::string chosen = model.value_or(s.codex_model);
    std::vector<std::string> args = {"exec",      "--skip-git-repo-check", "--ephemeral", "-s", "read-only",
                                     "--color",   "never",                 "-C",          folder,
                                     "-o",        reply_file.string()};
    if (!chosen.empty()) args.insert(args.end(), {"-m", chosen});
    args.push_back("-");
    auto run = run_cli(tool_in("codex", folder, std::move(args)), prompt);
    std::string reply;
    // The reply file is read only after a successful run. A missing file leaves the text empty.
    if (run) {
        std::ifstream in(reply_file, std::ios::binary);
        std::ostringstream text;
        if (in) text << in.rdbuf();
        reply = lossy_utf8(text.str());
    }
    std::error_code ec;
    // Runs on both the success and the failure path, before either return. A cleanup failure is
    // ignored.
    fs::remove_all(*dir, ec);
    if (!run) return err(run.error());
    // A blank reply file falls back to standard output: a file holding "  \n" with an output of
    // "ok" gives "ok".
    return trim_white_space(reply).empty() ? run.value() : reply;
}

}  // namespace

Json cli_provider(const std::string& id, const std::string& name, const std::string& program) {
    auto found = find_tool(program);
    return provider(id, name, "cli", found.has_value(),
                    found ? *found : "`" + program + "` is not on your PATH. Install the CLI and sign in from a terminal.");
}

// Fixed order: kelvo, claude, codex, grok, openrouter.
Json provider_list(const Settings& s) {
    Json list = Json::array();
    auto kelvo = find_tool("kelvo");
    list.push_back(provider("kelvo", "Kelvo AI", "cli", kelvo.has_value(),
                            kelvo ? *kelvo
                                  : std::string("`kelvo` is not installed. Install it from this tab, or get the Kelvo "
                                                "installer from ") + kInstallerPage + "."));
    list.push_back(cli_provider("claude", "Claude Code", "claude"));
    list.push_back(cli_provider("codex", "Codex", "codex"));
    list.push_back(cli_provider("grok", "Grok", "grok"));
    // A key that is only white space counts as none. The detail shows the model setting, so the
    // key itself never enters the list.
    bool keyed = !trim_white_space(s.openrouter_api_key).empty();
    list.push_back(provider("openrouter", "OpenRouter", "api", keyed,
                            keyed ? s.openrouter_model : std::string("Add an API key in Settings.")));
    return list;
}

Result<std::string> complete(const Settings& s, const std::string& provider, const std::string& prompt,
                             const std::string& cwd, const std::optional<std::string>& model_arg) {
    std::optional<std::string> model;
    // A model that is only white space becomes none, so the runners fall back to the settings or
    // their defaults.
    if (model_arg)
        if (auto m = trim_white_space(*model_arg); !m.empty()) model = m;
    std::error_code ec;
    // is_directory reports an error as false, so an empty, missing or unreadable cwd runs the tool
    // in "/".
    std::string folder = !cwd.empty() && fs::is_directory(cwd, ec) ? cwd : "/";

    // An id that matches no branch keeps this error, for example "unknown provider nope".
    Result<std::string> reply = err("unknown provider " + provider);
    if (provider == "grok") reply = run_grok(s, folder, prompt, model);
    else if (provider == "claude") reply = run_claude(folder, prompt, model);
    else if (provider == "codex") reply = run_codex(s, folder, prompt, model);
    else if (provider == "openrouter") reply = openrouter_complete(prompt, model, s);
    // Errors pass through untrimmed; only a successful reply is trimmed.
    if (!reply) return reply;
    return trim_white_space(reply.value());
}

}  // namespace kelvo::ai
