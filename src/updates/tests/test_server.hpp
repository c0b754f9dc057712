// A small HTTP/1.1 server on 127.0.0.1 for the update tests: each path gets a scripted answer
// (status, body, an answer cut short, or one held back until the test lets it go), and every
// request is recorded. Connections are served one at a time.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "main/tests/loopback_listener.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelvo::updates::test {

// One scripted answer. The defaults give 200 OK with an empty JSON body.
struct Reply {
    int status = 200;
    std::string reason = "OK";
    std::string body;
    std::string content_type = "application/json";
    // The body is cut with `substr(0, send_only)`, so npos sends all of it. Content-Length still
    // counts the full body, so a smaller value leaves the client short of what was announced.
    size_t send_only = std::string::npos;  // cut the body short after this many bytes
    // `released_` is never reset, so after one release() every later held reply goes out at once.
    bool hold = false;                     // wait for release() before answering
    std::string location;                  // a Location header (redirects)
};

// One recorded request. A header sent twice keeps only its last value.
struct Request {
    std::string target;  // path and query
    std::map<std::string, std::string> headers;  // names in lower case
};

class TestServer {
public:
    TestServer() {
        // The listener exists before the serving thread starts, so serve() never sees an unset
        // fd_.
        fd_ = kelvo::testing::listen_on_loopback(port_);
        thread_ = std::thread([this] { serve(); });
    }
    // Setting `released_` wakes any held answer, and serve() sees `stop_` within its 50 ms poll.
    // Joining before close keeps the thread from polling a closed descriptor.
    ~TestServer() {
        {
            std::lock_guard<std::mutex> g(lock_);
            stop_ = true;
            released_ = true;
        }
        cv_.notify_all();
        thread_.join();
        ::close(fd_);
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Answers for a path (the part before "?"); paths without an answer get 404.
    void route(const std::string& path, Reply reply) {
        std::lock_guard<std::mutex> g(lock_);
        routes_[path] = std::move(reply);
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(lock_);
            released_ = true;
        }
        cv_.notify_all();
    }
    // Returns a copy taken under the lock, safe to read while the server runs.
    std::vector<Request> requests() {
        std::lock_guard<std::mutex> g(lock_);
        return requests_;
    }
    // Waits until a request is being held back.
    bool wait_held(int ms = 5000) {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return holding_; });
    }

private:
    // The 50 ms poll timeout bounds how long shutdown waits. Connections are answered inline, so a
    // held reply blocks every later connection.
    void serve() {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, 50);
            {
                std::lock_guard<std::mutex> g(lock_);
                if (stop_) return;
            }
            if (r <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            answer(c);
            ::close(c);
        }
    }

    // Reads up to the blank line ending the headers; any request body is ignored.
    void answer(int c) {
        std::string in;
        char buf[4096];
        while (in.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            // If the peer closes or errors before the headers end, the connection is dropped with
            // no reply.
            if (n <= 0) return;
            in.append(buf, static_cast<size_t>(n));
        }
        Request req;
        size_t line_end = in.find("\r\n");
        std::string first = in.substr(0, line_end);
        size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
        // Takes the text between the first and last space, e.g. "GET /a?b=1 HTTP/1.1" gives
        // "/a?b=1".
        req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
        size_t pos = line_end + 2;
        while (pos < in.size()) {
            size_t e = in.find("\r\n", pos);
            if (e == pos || e == std::string::npos) break;
            std::string h = in.substr(pos, e - pos);
            auto colon = h.find(':');
            std::string name = h.substr(0, colon);
            for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // Skips the colon and one space: "Host: x" gives "x".
            req.headers[name] = h.substr(colon + 2);
            pos = e + 2;
        }
        Reply reply{404, "Not Found", "", "text/plain"};
        {
            std::unique_lock<std::mutex> g(lock_);
            requests_.push_back(req);
            // Routes ignore the query: "/a?b=1" looks up "/a".
            auto it = routes_.find(req.target.substr(0, req.target.find('?')));
            if (it != routes_.end()) reply = it->second;
            if (reply.hold) {
                holding_ = true;
                cv_.notify_all();
                // The wait releases `lock_`, so release(), route() and requests() keep working
                // while the answer is held.
                cv_.wait(g, [&] { return released_; });
                holding_ = false;
            }
        }
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
        // 204 and 304 answers carry no Content-Type or Content-Length.
        if (reply.status != 204 && reply.status != 304)
            head += "Content-Type: " + reply.content_type + "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n";
        if (!reply.location.empty()) head += "Location: " + reply.location + "\r\n";
        head += "Connection: close\r\n\r\n";
        std::string body = reply.status == 204 ? std::string() : reply.body.substr(0, reply.send_only);
        send_all(c, head + body);
    }

    // MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE; any send error just ends the
    // write.
    static void send_all(int c, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(c, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<size_t>(n);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    // All three are guarded by `lock_` and signalled through `cv_`.
    bool stop_ = false, released_ = false, holding_ = false;
    std::map<std::string, Reply> routes_;
    std::vector<Request> requests_;
};

}  // namespace kelvo::updates::test
