// The POSIX side of a terminal: a pseudo-terminal pair, a child started on its child side as the
// leader of a new session (so the terminal is its controlling terminal), resize, and the kills.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "main/result.hpp"

namespace kelvo::pty {

struct TermSize {
    uint16_t rows;
    uint16_t cols;
};

// An open pair. The controlling side is non-blocking and close-on-exec.
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string slave_path;
};

// Opens a pair of the given size (pixel sizes 0). Failure: the system's text.
Result<PtyPair> open_pair(TermSize size);
void close_pair(PtyPair& pair);

struct LaunchSpec {
    std::string program;              // an absolute path
    std::vector<std::string> argv;    // argv[0..]
    std::vector<std::string> env;     // "NAME=value"
    std::optional<std::string> cwd;   // an existing folder, or nothing for ours
};

// Starts the child on the pair's child side: new session, the terminal as its controlling
// terminal and standard streams, default signal handling, no other descriptor inherited.
// Failure: the system's text.
Result<pid_t> start_on(const PtyPair& pair, const LaunchSpec& spec);

// Sets the size of the terminal (the foreground job gets SIGWINCH).
Status resize(int master, TermSize size);

// Kills the child's process group at once and hangs up every other process of its session, as a
// closing terminal window does (a job started with nohup survives).
void kill_session(pid_t leader);

// Whether any process is left in the group `pgid`.
bool group_alive(pid_t pgid);

}  // namespace kelvo::pty
