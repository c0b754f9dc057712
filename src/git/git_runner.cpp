/*
 * Builds and runs every git process for source control. git_command prepares the program,
 * environment and folder; run_git_env adds arguments, extra environment and optional input and
 * captures both streams; the other runners turn that capture into a result. Repository-selecting
 * variables inherited from a parent are removed, so each run finds the repository from its folder
 * alone. The runners differ in how they word failures: run_git and run_git_bytes put "git: "
 * before a start failure, run_git_combined does not.
 */
#include "git/git_runner.hpp"

#include <algorithm>

#include "git/git_text.hpp"
#include "main/launcher.hpp"
#include "main/text.hpp"

namespace kelvo::git {
namespace {

// Variables that would point every run at another repository, index or object store than the
// folder's own: a program started from inside a git hook inherits them.
const char* const kRepositoryVariables[] = {
    "GIT_DIR",          "GIT_WORK_TREE",      "GIT_INDEX_FILE",
    "GIT_COMMON_DIR",   "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",    "GIT_PREFIX",
};

bool is_repository_variable(const std::string& entry) {
    // The name is the text before the first '='; an entry with no '=' is compared whole, since
    // find gives npos and substr then keeps everything.
    auto name = std::string_view(entry).substr(0, entry.find('='));
    return std::any_of(std::begin(kRepositoryVariables), std::end(kRepositoryVariables),
                       [&](const char* v) { return name == v; });
}

// spawn() reports "{program}: {system text}"; the callers want the system text alone.
std::string system_text(const platform::ProcessSpec& spec, const std::string& error) {
    auto prefix = spec.program + ": ";
    // rfind from position 0 can only match at the start, so the same text appearing later in the
    // message is kept.
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace

platform::ProcessSpec git_command(const std::string& folder) {
    auto spec = tool_command("git");
    spec.env = tool_environment({"GIT_TERMINAL_PROMPT=0", "GIT_OPTIONAL_LOCKS=0", "LC_ALL=C",
                                 "GIT_LITERAL_PATHSPECS=1"});
    // Filtering runs on what tool_environment returned; entries passed later to run_git_env are
    // not filtered.
    std::erase_if(spec.env, is_repository_variable);
    spec.cwd = folder;
    // A repository's own configuration must not start programs while we only read it.
    spec.args = {"-c", "core.fsmonitor=false"};
    return spec;
}

Result<platform::Output> run_git_env(const std::string& folder, const std::vector<std::string>& args,
                                     const std::vector<std::string>& extra_env,
                                     const std::optional<std::string>& input) {
    auto spec = git_command(folder);
    spec.args.insert(spec.args.end(), args.begin(), args.end());
    spec.env.insert(spec.env.end(), extra_env.begin(), extra_env.end());
    auto out = platform::run_capture(spec, input);
    if (!out) return err(system_text(spec, out.error()));
    return std::move(out.value());
}

Result<platform::Output> run_git_raw(const std::string& folder, const std::vector<std::string>& args) {
    return run_git_env(folder, args, {});
}

Result<std::string> run_git(const std::string& folder, const std::vector<std::string>& args) {
    auto out = run_git_raw(folder, args);
    if (!out) return err("git: " + out.error());
    // A success returns standard output untrimmed; callers trim where they need to.
    if (out->code == 0) return lossy_utf8(out->out);
    auto text = trim_white_space(lossy_utf8(out->err));
    if (text.empty()) text = trim_white_space(lossy_utf8(out->out));
    // Falls back from error output to standard output to a text naming the arguments, so the
    // failure text is never empty.
    if (text.empty()) text = "git " + join_args(args) + " failed";
    return err(text);
}

Result<std::string> run_git_bytes(const std::string& folder, const std::vector<std::string>& args) {
    auto out = run_git_raw(folder, args);
    if (!out) return err("git: " + out.error());
    if (out->code == 0) return std::move(out->out);
    return err(trim_white_space(lossy_utf8(out->err)));
}

Result<std::string> run_git_combined(const std::string& folder, const std::vector<std::string>& args) {
    auto out = run_git_raw(folder, args);
    if (!out) return err(out.error());
    // The two streams are concatenated with no separator between them and trimmed once as a whole.
    auto text = trim_white_space(lossy_utf8(out->out) + lossy_utf8(out->err));
    if (out->code != 0) return err(text);
    return text;
}

}  // namespace kelvo::git
