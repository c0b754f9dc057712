#include "pty/pty_launch.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "main/launcher.hpp"

namespace kelvo::pty {
namespace {

bool is_folder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// $1 is the shell to stay in; the program and its arguments follow as "$@". While the program
// runs, an interrupt meant for it must not end this script (and with it the terminal); a trap
// with a command, unlike an ignored signal, is reset to the default in the program.
const char kWrapper[] = "k=$1; shift; trap : INT QUIT; \"$@\"; trap - INT QUIT; exec \"$k\" -i";

}  // namespace

TermSize clamp_size(uint16_t cols, uint16_t rows) {
    return TermSize{std::max<uint16_t>(rows, 2), std::max<uint16_t>(cols, 10)};
}

std::vector<std::string> terminal_environment() {
    auto env = tool_environment({"TERM=xterm-256color", "COLORTERM=truecolor", "TERM_PROGRAM=KelvoIDE", "KELVO_IDE=1"});
    if (!env_value(env, "LANG")) env.push_back("LANG=en_US.UTF-8");
    return env;
}

LaunchSpec terminal_command(const std::optional<std::string>& program,
                            const std::optional<std::vector<std::string>>& args, const std::string& shell) {
    LaunchSpec spec;
    if (!program) {
        spec.program = shell;
        spec.argv = {shell};
        return spec;
    }
    spec.program = "/bin/sh";
    spec.argv = {"/bin/sh", "-c", kWrapper, "sh", shell, *program};
    if (args) spec.argv.insert(spec.argv.end(), args->begin(), args->end());
    return spec;
}

std::optional<std::string> terminal_cwd(const std::string& cwd, const std::vector<std::string>& env) {
    if (is_folder(cwd)) return cwd;
    if (auto home = env_value(env, "HOME"); home && is_folder(*home)) return *home;
    return std::nullopt;
}

std::optional<std::string> env_value(const std::vector<std::string>& env, const std::string& name) {
    for (const auto& e : env)
        if (e.size() > name.size() && e[name.size()] == '=' && e.compare(0, name.size(), name) == 0)
            return e.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace kelvo::pty
