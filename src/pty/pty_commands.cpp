#include "pty/pty_commands.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "main/dispatcher.hpp"
#include "platform/folders.hpp"
#include "pty/pty_launch.hpp"
#include "pty/pty_session.hpp"
#include "pty/pty_state.hpp"

namespace kelvo {
namespace {

using namespace kelvo::pty;

const char kClosed[] = "terminal is closed";

// A child whose session could not be set up: ended and reaped here, so it never stays a zombie.
void discard_child(pid_t pid) {
    kill_session(pid);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

std::shared_ptr<PtySession> find_session(PtyState& st, uint32_t id) {
    auto it = st.sessions.find(id);
    return it == st.sessions.end() ? nullptr : it->second;
}

Result<Json> pty_spawn(App& app, const Args& a) {
    auto size = clamp_size(a.u16("cols"), a.u16("rows"));
    auto pair = open_pair(size);
    if (!pair) return err(pair.error());

    auto env = terminal_environment();
    auto spec = terminal_command(a.opt_str("program"), a.opt_str_array("args"), platform::user_shell());
    spec.cwd = terminal_cwd(a.str("cwd"), env);
    spec.env = std::move(env);

    auto pid = start_on(*pair, spec);
    if (!pid) {
        close_pair(*pair);
        return err("cannot start terminal: " + pid.error());
    }
    ::close(pair->slave);  // the child holds its side now
    pair->slave = -1;

    auto made = make_session(pair->master, *pid);
    if (!made) {
        close_pair(*pair);
        discard_child(*pid);
        return err(made.error());
    }
    auto session = *made;

    PtyState& st = app.pty();
    uint32_t id = st.next_id.fetch_add(1) + 1;
    {
        std::lock_guard<std::mutex> g(st.lock);
        st.sessions[id] = session;
    }
    auto started = start_io_thread(app, id, session);
    if (!started) {
        {
            std::lock_guard<std::mutex> g(st.lock);
            st.sessions.erase(id);
        }
        ::close(session->master);
        ::close(session->wake);
        discard_child(*pid);
        return err("cannot start terminal: " + started.error());
    }
    return Json(id);
}

// Runs `act` on a live session under the map's lock; an unknown or ended id is closed.
template <class F>
Result<Json> on_session(App& app, uint32_t id, F act) {
    PtyState& st = app.pty();
    std::lock_guard<std::mutex> g(st.lock);
    auto s = find_session(st, id);
    if (!s) return err(kClosed);
    Status r = act(*s);
    if (!r) return err(r.error());
    return Json(nullptr);
}

Result<Json> pty_write(App& app, const Args& a) {
    return on_session(app, a.u32("id"), [&](PtySession& s) { return write_input(s, a.str("data")); });
}

Result<Json> pty_resize(App& app, const Args& a) {
    auto size = clamp_size(a.u16("cols"), a.u16("rows"));
    return on_session(app, a.u32("id"), [&](PtySession& s) { return resize_session(s, size); });
}

Result<Json> pty_kill(App& app, const Args& a) {
    PtyState& st = app.pty();
    std::lock_guard<std::mutex> g(st.lock);
    if (auto s = find_session(st, a.u32("id"))) kill_child(*s);
    return Json(nullptr);
}

// Kills every terminal and waits until their I/O threads have sent their last event, so the
// state and the application handle they use outlive them.
void kill_every_terminal(PtyState& st) {
    {
        std::lock_guard<std::mutex> g(st.lock);
        for (auto& [id, s] : st.sessions) stop_session(*s);
        st.sessions.clear();
    }
    std::unique_lock<std::mutex> g(st.threads_lock);
    st.threads_done.wait(g, [&] { return st.threads == 0; });
}

}  // namespace

void install_pty_commands() {
    set_command_body("pty_spawn", pty_spawn);
    set_command_body("pty_write", pty_write);
    set_command_body("pty_resize", pty_resize);
    set_command_body("pty_kill", pty_kill);
    set_terminal_stopper(kill_every_terminal);
}

}  // namespace kelvo
