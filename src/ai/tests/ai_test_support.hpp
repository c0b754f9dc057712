// Throwaway homes, fake agent tools, an event recorder and a small HTTP server on 127.0.0.1 for
// the AI back-end tests.
#pragma once
#include "main/tests/loopback_listener.hpp"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "context/app_config.hpp"
#include "ai/ai_commands.hpp"
#include "main/app.hpp"
#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/json.hpp"
#include "platform/process.hpp"

namespace kelvo::ai::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempDir {
    TempDir() {
        std::string tmpl = "/tmp/kelvo-ai-XXXXXX";
        path = fs::canonical(::mkdtemp(tmpl.data()));
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string operator/(const std::string& rel) const { return (path / rel).string(); }
    fs::path path;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// One throwaway home for the whole test program: the tool search path is computed once per
// process, so HOME (and with it ~/.local/bin) is set before anything reads it.
struct Home {
    static Home& get() {
        static Home h;
        return h;
    }
    fs::path bin() const { return dir.path / ".local/bin"; }
    fs::path settings_file() const { return dir.path / "config" / config::kIdentifier / "settings.json"; }
    // Writes settings.json with a plain key (a plain key is read as it stands).
    void settings(const std::string& key, const Json& extra = Json::object()) {
        Json s = Json::object();
        s["openrouter_api_key"] = key;
        for (const auto& [k, v] : extra.items()) s[k] = v;
        spit(settings_file(), s.dump());
    }
    // A fake tool in ~/.local/bin: a shell script with this body.
    void tool(const std::string& name, const std::string& body) {
        auto p = bin() / name;
        spit(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
    }
    void remove_tools() {
        std::error_code ec;
        fs::remove_all(bin(), ec);
        fs::create_directories(bin());
    }
    TempDir dir;

private:
    Home() {
        ::setenv("HOME", dir.path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir.path / "config").c_str(), 1);
        ::setenv("PATH", "/usr/bin:/bin", 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
        // the tests check that only the claude run gets this one
        ::unsetenv("MAX_THINKING_TOKENS");
        // the stand-in server is reached directly, whatever proxy the machine names
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            ::unsetenv(v);
        fs::create_directories(bin());
        // as in the program: a tool that closes its input early is an error value, not a crash
        platform::ignore_sigpipe();
    }
};

// NUL-separated records a fake tool writes with printf '%s\0'.
inline std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i; (i = text.find('\0', start)) != std::string::npos; start = i + 1) out.push_back(text.substr(start, i - start));
    return out;
}

struct Event {
    std::string name;
    Json payload;
};

class Recorder : public EventSink {
public:
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back({event, payload});
        changed_.notify_all();
    }
    // Waits for the ai:done of this id; gives every event of the id up to it.
    std::vector<Event> until_done(const std::string& id, std::chrono::milliseconds within = 10s) {
        std::unique_lock<std::mutex> g(lock_);
        changed_.wait_for(g, within, [&] { return done_index(id) >= 0; });
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.payload.value("id", "") == id) out.push_back(e);
        return out;
    }
    bool wait_for(const std::string& id, const std::string& name, std::chrono::milliseconds within = 10s) {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, within, [&] {
            for (const auto& e : events_)
                if (e.name == name && e.payload.value("id", "") == id) return true;
            return false;
        });
    }

private:
    int done_index(const std::string& id) const {
        for (size_t i = 0; i < events_.size(); ++i)
            if (events_[i].name == "ai:done" && events_[i].payload.value("id", "") == id) return static_cast<int>(i);
        return -1;
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// An application handle whose events are recorded; waits for every chat thread before it goes.
struct TestApp {
    TestApp() : sink(std::make_shared<Recorder>()), app(sink, std::make_shared<HeadlessDialogs>()) {}
    ~TestApp() {
        for (int i = 0; i < 1000 && app.live_emitters().load() > 0; ++i) std::this_thread::sleep_for(10ms);
    }
    std::shared_ptr<Recorder> sink;
    App app;
};

// One command through the dispatcher: the answer as wire text, or "ERR:" and the rejection.
inline std::string call(App& app, const std::string& name, const Json& args) {
    std::promise<Result<Json>> p;
    auto f = p.get_future();
    if (!dispatch_command(app, name, args, [&](Result<Json> r) { p.set_value(std::move(r)); })) return "NOTFOUND";
    auto r = f.get();
    return r ? to_wire(*r) : "ERR:" + r.error();
}

inline std::string call(const std::string& name, const Json& args) {
    TestApp t;
    return call(t.app, name, args);
}

inline void send_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t w = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (w <= 0) return;
        done += static_cast<size_t>(w);
    }
}

// Blocks until the peer closes the connection (or the time runs out): a stalled stream.
inline bool wait_for_close(int fd, std::chrono::milliseconds within = 10s) {
    auto until = std::chrono::steady_clock::now() + within;
    char buf[256];
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

struct Request {
    std::string method, target;
    std::vector<std::string> headers;  // "Name: value" as sent
    std::string body;
    std::string header(const std::string& name) const {
        for (const auto& h : headers)
            if (h.size() > name.size() && strncasecmp(h.c_str(), (name + ":").c_str(), name.size() + 1) == 0) {
                auto v = h.substr(name.size() + 1);
                return v.substr(v.find_first_not_of(' ') == std::string::npos ? v.size() : v.find_first_not_of(' '));
            }
        return "";
    }
};

// A one-connection-at-a-time HTTP/1.1 server on 127.0.0.1. Each test sets the handler that
// answers (it writes the whole response itself, and may stall); requests are recorded.
class Server {
public:
    using Handler = std::function<void(const Request&, int fd)>;

    static Server& get() {
        static Server s;
        return s;
    }
    std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void handle(Handler h) {
        std::lock_guard<std::mutex> g(lock_);
        handler_ = std::move(h);
        requests_.clear();
    }
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }

    // A whole response with a body and a length.
    static std::string response(int status, const std::string& body, const std::string& type = "application/json") {
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }
    // The head of a streamed response whose body ends when the connection closes.
    static std::string stream_head() {
        return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    }

private:
    Server() {
        listen_fd_ = kelvo::testing::listen_on_loopback(port_);
        // the chat service's root is read once, on first use: point it here before that
        ::setenv("KELVO_IDE_TEST_OPENROUTER_API", (root() + "/api/v1").c_str(), 1);
        std::thread([this] { serve(); }).detach();
    }

    void serve() {
        for (;;) {
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::thread([this, fd] {
                Request r;
                if (read_request(fd, r)) {
                    Handler h;
                    {
                        std::lock_guard<std::mutex> g(lock_);
                        requests_.push_back(r);
                        h = handler_;
                    }
                    if (h) h(r, fd);
                }
                ::close(fd);
            }).detach();
        }
    }

    static bool read_request(int fd, Request& r) {
        std::string data;
        char buf[8192];
        size_t head_end;
        while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            data.append(buf, static_cast<size_t>(n));
        }
        std::istringstream head(data.substr(0, head_end));
        std::string line;
        std::getline(head, line);
        std::istringstream first(line);
        first >> r.method >> r.target;
        size_t length = 0;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            r.headers.push_back(line);
            if (strncasecmp(line.c_str(), "content-length:", 15) == 0) length = std::stoul(line.substr(15));
        }
        r.body = data.substr(head_end + 4);
        while (r.body.size() < length) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            r.body.append(buf, static_cast<size_t>(n));
        }
        return true;
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::mutex lock_;
    Handler handler_;
    std::vector<Request> requests_;
};

// The throwaway home (and, for chat tests, the stand-in server) exist before anything reads
// the tool search path or the service root; the commands are installed once.
inline void set_up(bool with_server) {
    Home::get();
    if (with_server) Server::get();
    static std::once_flag once;
    std::call_once(once, install_ai_commands);
}

}  // namespace kelvo::ai::testing
