// A stand-in language server for the bridge tests, installed under the names of real ones. What
// it does is chosen by KELVO_FAKE_LSP:
//   echo    answers every message with the same body, after "got N" (its byte length) on
//           standard error; the bodies "quit", "crash", "stderr20", "cwd" and "pid" do what
//           they say instead
//   raw     writes KELVO_FAKE_ERR to standard error and KELVO_FAKE_OUT to standard output as
//           they are, then ends, or stays when KELVO_FAKE_STAY is set
//   flood   writes megabytes to standard error (undecodable bytes, an endless line, many lines),
//           then the message "done", then stays
//   deaf    never reads its input and stays
//   orphan  leaves a process of its own session behind holding both outputs, then stays
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void put(int fd, const std::string& s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = ::write(fd, s.data() + done, s.size() - done);
        if (w <= 0) _exit(9);
        done += static_cast<size_t>(w);
    }
}

void send(const std::string& body) { put(1, "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body); }

[[noreturn]] void stay() {
    for (;;) pause();
}

bool read_message(std::string& body) {
    long length = -1;
    std::string line;
    for (;;) {
        int c = std::getchar();
        if (c == EOF) return false;
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        if (line.rfind("Content-Length: ", 0) == 0) length = std::atol(line.c_str() + 16);
        line.clear();
    }
    if (length < 0) return false;
    body.resize(static_cast<size_t>(length));
    return std::fread(body.data(), 1, body.size(), stdin) == body.size();
}

void echo() {
    std::string body;
    while (read_message(body)) {
        put(2, "got " + std::to_string(body.size()) + "\n");
        if (body == "quit") _exit(0);
        if (body == "crash") {
            put(2, "dying\n");
            _exit(3);
        }
        if (body == "stderr20") {
            for (int i = 1; i <= 20; ++i) put(2, "line " + std::to_string(i) + "\r\n");
            _exit(0);
        }
        if (body == "cwd") {
            char buf[4096];
            send(getcwd(buf, sizeof buf) ? buf : "?");
        } else if (body == "pid") {
            send(std::to_string(getpid()));
        } else {
            send(body);
        }
    }
}

void flood() {
    std::string junk(1 << 20, '\xff');
    put(2, junk);                              // undecodable, no line end
    put(2, std::string(1 << 20, 'a') + "\n");  // one very long line
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "flood " + std::to_string(i) + "\n";
    put(2, lines);
    put(2, "last line\n");
    send("done");
    stay();
}

void orphan() {
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        sleep(5);
        _exit(0);
    }
    send(std::to_string(pid));
    stay();
}

}  // namespace

int main() {
    signal(SIGPIPE, SIG_DFL);
    const char* mode = std::getenv("KELVO_FAKE_LSP");
    std::string m = mode ? mode : "echo";
    if (m == "echo") echo();
    else if (m == "raw") {
        if (const char* e = std::getenv("KELVO_FAKE_ERR")) put(2, e);
        if (const char* out = std::getenv("KELVO_FAKE_OUT")) put(1, out);
        if (std::getenv("KELVO_FAKE_STAY")) stay();
    } else if (m == "flood") flood();
    else if (m == "deaf") stay();
    else if (m == "orphan") orphan();
    return 0;
}
