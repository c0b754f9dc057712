/*
 * Wraps the Linux pseudo-terminal calls. open_pair makes a master and slave pair with the window
 * size and UTF-8 input set. start_on spawns the child on the slave as its standard streams, resize
 * changes the window size, and kill_session and group_alive end and probe a session. open_pair
 * must run before start_on, which opens the slave again by its path.
 */
#include "pty/pty_device.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "main/os_error.hpp"
#include "platform/process.hpp"

namespace kelvo::pty {
namespace {

// Setting the descriptor to -1 makes a second close a no-op, so close_pair works on half-built
// pairs.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

winsize to_winsize(TermSize s) {
    winsize ws{};
    ws.ws_row = s.rows;
    ws.ws_col = s.cols;
    return ws;
}

// The process group and session of a process, read from /proc/PID/stat.
bool read_ids(pid_t pid, pid_t& pgrp, pid_t& sid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "re");
    if (!f) return false;
    char buf[1024];
    // Reads at most 1023 bytes and terminates them, so strrchr and sscanf see a string.
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    // the command name stands in parentheses and may itself hold blanks and parentheses
    char* close = std::strrchr(buf, ')');
    if (!close) return false;
    char state;
    int ppid, pg, s;
    // After the name come state, parent, group and session; ") S 1 42 42" gives pgrp 42 and sid
    // 42.
    if (std::sscanf(close + 1, " %c %d %d %d", &state, &ppid, &pg, &s) != 4) return false;
    pgrp = pg;
    sid = s;
    return true;
}

}  // namespace

Result<PtyPair> open_pair(TermSize size) {
    PtyPair p;
    // O_NOCTTY keeps the pair from becoming this process's controlling terminal; O_CLOEXEC keeps
    // these descriptors out of later children.
    p.master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0) return err(last_os_error());
    char name[PATH_MAX];
    if (::grantpt(p.master) != 0 || ::unlockpt(p.master) != 0 || ::ptsname_r(p.master, name, sizeof name) != 0) {
        auto e = last_os_error();
        close_pair(p);
        return err(e);
    }
    p.slave_path = name;
    // The slave is opened here only to set its modes; the child opens the path again for itself.
    p.slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.slave < 0) {
        auto e = last_os_error();
        close_pair(p);
        return err(e);
    }
    winsize ws = to_winsize(size);
    termios t{};
    if (::ioctl(p.master, TIOCSWINSZ, &ws) != 0 || ::tcgetattr(p.slave, &t) != 0) {
        auto e = last_os_error();
        close_pair(p);
        return err(e);
    }
    // the page speaks UTF-8: let line editing erase whole characters
    t.c_iflag |= IUTF8;
    ::tcsetattr(p.slave, TCSANOW, &t);
    int fl = ::fcntl(p.master, F_GETFL);
    ::fcntl(p.master, F_SETFL, fl | O_NONBLOCK);
    return p;
}

void close_pair(PtyPair& pair) {
    close_fd(pair.master);
    close_fd(pair.slave);
}

Result<pid_t> start_on(const PtyPair& pair, const LaunchSpec& spec) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // Opened after setsid and without O_NOCTTY, the terminal becomes the controlling terminal.
    posix_spawn_file_actions_addopen(&fa, 0, pair.slave_path.c_str(), O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
    posix_spawn_file_actions_adddup2(&fa, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (spec.cwd) posix_spawn_file_actions_addchdir_np(&fa, spec.cwd->c_str());

    posix_spawnattr_t attr;
    platform::init_child_spawnattr(attr);

    std::vector<char*> argv;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& e : spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, spec.program.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    (void)pair;
    if (rc != 0) return err(os_error(rc));
    return pid;
}

Status resize(int master, TermSize size) {
    winsize ws = to_winsize(size);
    if (::ioctl(master, TIOCSWINSZ, &ws) != 0) return err(last_os_error());
    return ok();
}

void kill_session(pid_t leader) {
    if (leader <= 0) return;
    ::kill(-leader, SIGKILL);
    ::kill(leader, SIGKILL);
    DIR* d = ::opendir("/proc");
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips non-numeric /proc entries such as "self", and skips the leader itself.
        if (!end || *end || pid <= 0 || pid == leader) continue;
        pid_t pgrp, sid;
        // Processes that share the leader's session but sit in another group, such as background
        // jobs, get a hangup rather than a kill.
        if (read_ids(static_cast<pid_t>(pid), pgrp, sid) && sid == leader) {
            ::kill(static_cast<pid_t>(pid), SIGHUP);
            ::kill(static_cast<pid_t>(pid), SIGCONT);  // a stopped job acts on the hangup too
        }
    }
    ::closedir(d);
}

// Signal 0 only probes; EPERM means the group exists but belongs to another user, so it counts as
// alive.
bool group_alive(pid_t pgid) { return pgid > 0 && (::kill(-pgid, 0) == 0 || errno == EPERM); }

}  // namespace kelvo::pty
