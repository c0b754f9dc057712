// One language server as a child process: its start, its two reader threads (messages to the
// page as lsp-message, the end as lsp-exit with the last lines of its standard error), the
// writes to it and its stop.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "lsp/lsp_framing.hpp"
#include "lsp/lsp_state.hpp"
#include "main/app.hpp"
#include "main/result.hpp"
#include "platform/process.hpp"

namespace kelvo {
namespace lsp {

// The stderr lines kept per server, and the bytes kept of one line.
inline constexpr size_t kTailLines = 12;
inline constexpr size_t kMaxTailLine = 4096;
// How long the end of the output waits for the standard error's last lines.
inline constexpr auto kTailWait = std::chrono::milliseconds(150);

// The last lines a server wrote on its standard error, filled by its stderr reader.
struct StderrTail {
    std::mutex lock;
    std::condition_variable ended_cv;
    std::deque<std::string> lines;
    bool ended = false;
};

// Reads the stream to its end into the tail, one line at a time without "\n" and a "\r" before
// it. Undecodable bytes become U+FFFD and a long line keeps its start: the stream is always read
// to the end, so a server never blocks on a full standard-error pipe.
void collect_stderr(BufferedReader& in, StderrTail& tail);
// Waits up to `limit` for the stderr reader to end, then joins the kept lines with "\n".
std::string tail_log(StderrTail& tail, std::chrono::milliseconds limit);

// An eventfd that tells a server's readers to stop reading.
struct Wake {
    int fd = -1;
    Wake();
    ~Wake();
    Wake(const Wake&) = delete;
    Wake& operator=(const Wake&) = delete;
    void signal();
};

Result<uint64_t> start_server(App& app, const std::string& root, const std::string& program);
// Writes one framed message; messages to one server never interleave.
Status send_message(LspState& st, uint64_t id, const std::string& body);
// Takes the server out and kills and waits for it; an unknown id changes nothing.
void stop_server(LspState& st, uint64_t id);
void stop_every_server(LspState& st);

}  // namespace lsp

struct LspProcess {
    platform::Child child;           // standard input still open here; the readers own the others
    std::shared_ptr<lsp::Wake> wake;
    std::mutex write_lock;           // held for the whole write of one message
    std::mutex life_lock;            // kill and wait
};

}  // namespace kelvo
