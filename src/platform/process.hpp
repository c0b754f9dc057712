// Child processes on Linux: always an argument vector (never a shell), every descriptor
// close-on-exec, a session and process group of the child's own and no controlling terminal.
#pragma once
#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "main/result.hpp"

namespace kelvo::platform {

struct ProcessSpec {
    std::string program;                // a path, or a bare name looked up on the PATH of env
    std::vector<std::string> args;      // argv[1..]
    std::vector<std::string> env;       // the whole environment, "NAME=value"
    std::optional<std::string> cwd;
};

enum class Stdio { Null, Pipe, Inherit };

struct StdioSpec {
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
};

// A started child. The descriptors that were asked as pipes are open, the others -1.
class Child {
public:
    Child() = default;
    Child(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}
    Child(Child&& o) noexcept;
    Child& operator=(Child&& o) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    int stdin_fd() const { return in_; }
    int stdout_fd() const { return out_; }
    int stderr_fd() const { return err_; }
    void close_stdin();
    void close_stdout();
    void close_stderr();

    // Waits for the child; gives the exit code, or 128 + signal for a child killed by a signal.
    int wait();
    // Whether the child has ended, without waiting; sets the code when it has.
    bool try_wait(int& code);
    // Kills the child's whole process group (SIGKILL).
    void kill_group();
    bool waited() const { return waited_; }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    bool waited_ = false;
    int code_ = 0;
};

// Attributes every child starts with: a session of its own (no controlling terminal unless it
// opens one, and the whole group can be killed at once), no blocked signals, every signal at its
// default (SIGPIPE is ignored in this process, a child must not inherit that). The caller destroys.
void init_child_spawnattr(posix_spawnattr_t& attr);

// Starts the program. Failure: "{program}: {system error}".
Result<Child> spawn(const ProcessSpec& spec, StdioSpec stdio = {});

struct Output {
    int code = 0;           // exit code, or 128 + signal
    bool signalled = false;
    std::string out;
    std::string err;
};

// Runs to the end, feeding `input` on standard input (when given) and reading both output
// streams together, so a child that fills one pipe never blocks on it.
Result<Output> run_capture(const ProcessSpec& spec, const std::optional<std::string>& input = std::nullopt);

// Finds a bare name on a PATH text (":"-separated; empty and relative entries skipped): the
// first regular file with the execute bit.
std::optional<std::string> find_on_path(const std::string& name, const std::string& path_text);

// The current environment as "NAME=value" entries, in the process's own order.
std::vector<std::string> current_environment();

// Ignores SIGPIPE process-wide, so writing to a closed pipe is an error value, not a crash.
void ignore_sigpipe();

}  // namespace kelvo::platform
