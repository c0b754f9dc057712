/*
 * Runs each language server as a child process with three pipes. start_server registers the
 * process in LspState under a new id and hands its stdout and stderr to two detached reader
 * threads that share a Wake and a StderrTail. The stdout reader emits each body and, when framing
 * ends, an exit carrying the stderr tail. Writes go through the process's write_lock. A stop
 * removes the entry, kills and reaps the group and signals the Wake so both readers end, while
 * ThreadCount keeps LspState's destructor waiting for them.
 */
#include "lsp/lsp_server.hpp"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "lsp/lsp_known.hpp"
#include "main/launcher.hpp"
#include "main/os_error.hpp"
#include "main/panic.hpp"
#include "main/text.hpp"

namespace kelvo::lsp {
namespace {

// Counts a reader thread in the state for as long as it runs.
class ThreadCount {
public:
    explicit ThreadCount(LspState& st) : st_(&st) {
        std::lock_guard<std::mutex> g(st_->threads_lock);
        ++st_->threads;
    }
    // The move empties the source, so moving the counter into a thread's closure still leaves
    // exactly one decrement.
    ThreadCount(ThreadCount&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
    ThreadCount& operator=(ThreadCount&&) = delete;
    ~ThreadCount() {
        if (!st_) return;
        // notified under the lock: the state may be gone the moment it is released
        std::lock_guard<std::mutex> g(st_->threads_lock);
        --st_->threads;
        st_->threads_done.notify_all();
    }

private:
    LspState* st_;
};

// A descriptor the caller owns from here on, close-on-exec like every other.
int take_fd(int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

Status write_all(int fd, const std::string& data) {
    size_t done = 0;
    // The loop goes on over partial writes. When SIGPIPE is ignored, a closed reader comes back as
    // an error text such as "Broken pipe (os error 32)".
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            return err(last_os_error());
        }
        done += static_cast<size_t>(w);
    }
    return ok();
}

void read_stderr(int fd, std::shared_ptr<Wake> wake, std::shared_ptr<StderrTail> tail) {
    FdSource src(fd, wake->fd);
    BufferedReader in(src);
    collect_stderr(in, *tail);
    ::close(fd);
}

void read_stdout(App& app, uint64_t id, int fd, std::shared_ptr<Wake> wake, std::shared_ptr<StderrTail> tail) {
    FdSource src(fd, wake->fd);
    BufferedReader in(src);
    while (auto body = read_message(in)) {
        Json payload = Json::object();
        payload["id"] = id;
        payload["body"] = std::move(*body);
        app.emit("lsp-message", payload);
    }
    Json payload = Json::object();
    payload["id"] = id;
    // Waits up to kTailWait for the stderr reader so the exit log holds its last lines; the exit
    // is sent once, whatever ended the stream.
    payload["log"] = tail_log(*tail, kTailWait);
    app.emit("lsp-exit", payload);
    ::close(fd);
}

void terminate(LspProcess& p) {
    std::lock_guard<std::mutex> g(p.life_lock);
    p.child.kill_group();
    // The readers are woken only after the process is reaped, so what it wrote before dying can
    // still be taken within the drain allowance.
    p.child.wait();
    // a process the server left behind may still hold its output open: the readers end anyway
    if (p.wake) p.wake->signal();
}

}  // namespace

void collect_stderr(BufferedReader& in, StderrTail& tail) {
    std::string line;
    bool cut = false;
    while (in.read_line(line, kMaxTailLine, cut) == BufferedReader::Line::Read) {
        // Only an uncut line loses its ending: when a line is cut, the stored part stops before
        // its newline, so a trailing "\r" there is content.
        if (!cut && !line.empty() && line.back() == '\n') line.pop_back();
        if (!cut && !line.empty() && line.back() == '\r') line.pop_back();
        std::string text = lossy_utf8(line);
        std::lock_guard<std::mutex> g(tail.lock);
        if (tail.lines.size() >= kTailLines) tail.lines.pop_front();
        tail.lines.push_back(std::move(text));
    }
    std::lock_guard<std::mutex> g(tail.lock);
    tail.ended = true;
    tail.ended_cv.notify_all();
}

std::string tail_log(StderrTail& tail, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> g(tail.lock);
    // Returns after `limit` even if the reader still runs, joining whatever is kept; an empty tail
    // gives "".
    tail.ended_cv.wait_for(g, limit, [&] { return tail.ended; });
    std::string log;
    for (size_t i = 0; i < tail.lines.size(); ++i) {
        if (i) log += '\n';
        log += tail.lines[i];
    }
    return log;
}

// It is non-blocking and never read, so once signalled it stays readable for every FdSource
// polling it.
Wake::Wake() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wake::~Wake() {
    if (fd >= 0) ::close(fd);
}

void Wake::signal() {
    uint64_t one = 1;
    if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

Result<uint64_t> start_server(App& app, const std::string& root, const std::string& program) {
    const KnownServer* known = find_known(program);
    if (!known) return err(program + " isn't a language server Kelvo IDE knows");
    if (!find_tool(program)) return err(program + " isn't installed");

    auto spec = tool_command(program);
    for (const char* a : known->args) spec.args.emplace_back(a);
    spec.cwd = root;
    auto started = platform::spawn(spec, {platform::Stdio::Pipe, platform::Stdio::Pipe, platform::Stdio::Pipe});
    if (!started) {
        // the launcher names the file it found; the page knows the program by its name
        std::string text = started.error();
        // If the launcher's text begins with spec.program and ": ", that prefix is dropped and the
        // asked name put in front, as in "clangd: Not a directory (os error 20)".
        if (text.rfind(spec.program + ": ", 0) == 0) text = text.substr(spec.program.size() + 2);
        return err(program + ": " + text);
    }
    auto proc = std::make_shared<LspProcess>();
    proc->child = std::move(started.value());
    if (proc->child.stdin_fd() < 0) return err("no stdin");
    // The readers get close-on-exec duplicates, and the child's own ends are closed below, so each
    // reader owns and closes exactly one descriptor.
    int out = take_fd(proc->child.stdout_fd());
    if (out < 0) return err("no stdout");
    int errfd = take_fd(proc->child.stderr_fd());
    if (errfd < 0) {
        ::close(out);
        return err("no stderr");
    }
    proc->child.close_stdout();
    proc->child.close_stderr();
    proc->wake = std::make_shared<Wake>();

    LspState& st = app.lsp();
    // The id is taken only after the child has started, so a failed start takes none; fetch_add(1)
    // + 1 makes the first id 1.
    uint64_t id = st.next_id.fetch_add(1) + 1;
    {
        std::lock_guard<std::mutex> g(st.lock);
        // The entry goes in before the readers start and is not removed when the server exits, so
        // sends after a crash meet the closed pipe until a stop.
        st.servers[id] = proc;
    }

    auto tail = std::make_shared<StderrTail>();
    try {
        std::thread([errfd, wake = proc->wake, tail, count = ThreadCount(st)] {
            guarded([&] { read_stderr(errfd, wake, tail); });
        }).detach();
        // From here on the stderr thread owns errfd, so the catch below must not close it.
        errfd = -1;
        std::thread([&app, id, out, wake = proc->wake, tail, count = ThreadCount(st), guard = EmitterGuard(app)] {
            guarded([&] { read_stdout(app, id, out, wake, tail); });
        }).detach();
    } catch (const std::exception& e) {
        if (errfd >= 0) ::close(errfd);
        ::close(out);
        stop_server(st, id);
        panic(std::string("cannot start a language server's reader: ") + e.what());
    }
    return id;
}

Status send_message(LspState& st, uint64_t id, const std::string& body) {
    std::shared_ptr<LspProcess> p;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto it = st.servers.find(id);
        if (it == st.servers.end()) return err("That language server has stopped.");
        // st.lock is released before the write, so a blocked write holds up no lookup for other
        // servers.
        p = it->second;
    }
    // a server that stops reading holds up only its own messages; its stop ends the write
    std::lock_guard<std::mutex> g(p->write_lock);
    return write_all(p->child.stdin_fd(), frame_message(body));
}

void stop_server(LspState& st, uint64_t id) {
    std::shared_ptr<LspProcess> p;
    {
        std::lock_guard<std::mutex> g(st.lock);
        auto it = st.servers.find(id);
        if (it == st.servers.end()) return;
        p = std::move(it->second);
        // The entry is removed first and terminate runs outside st.lock, so a slow kill and wait
        // delays no other command.
        st.servers.erase(it);
    }
    terminate(*p);
}

void stop_every_server(LspState& st) {
    std::map<uint64_t, std::shared_ptr<LspProcess>> all;
    {
        std::lock_guard<std::mutex> g(st.lock);
        // The swap empties the map in one step, and every later send answers that the server has
        // stopped.
        all.swap(st.servers);
    }
    for (auto& [id, p] : all) terminate(*p);
}

}  // namespace kelvo::lsp
