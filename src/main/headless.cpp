/*
 * Gives the outputs for running commands without a window. One mutex, g_out, guards every write to
 * stdout, so answer lines and event lines written from different threads never interleave. JSON is
 * streamed through a 64 KiB buffer, and prebuilt wire text is written as it stands. The dialogs
 * write to stderr: the folder picker fails and every question is answered with cancel.
 */
#include "main/headless.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kelvo {
namespace {

std::mutex g_out;

// Retries after EINTR and resumes after a partial write. On any other failure, or a write of zero
// bytes, it returns with the rest unwritten.
void write_all(const char* data, size_t size) {
    while (size > 0) {
        ssize_t w = ::write(1, data, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        data += w;
        size -= static_cast<size_t>(w);
    }
}

// Streams serialised JSON to standard output in 64 KiB pieces, so a long answer (a project walk,
// a large file) is never built as one string first.
class StdoutAdapter : public nlohmann::detail::output_adapter_protocol<char> {
public:
    // Whatever is still buffered is written when the adapter is destroyed.
    ~StdoutAdapter() override { flush(); }
    void write_character(char c) override {
        if (used_ == sizeof buf_) flush();
        buf_[used_++] = c;
    }
    void write_characters(const char* s, std::size_t n) override {
        // A piece at least as large as the buffer skips it. What is already buffered is flushed
        // first, so the bytes stay in order.
        if (n >= sizeof buf_) {
            flush();
            write_all(s, n);
            return;
        }
        // When the piece would not fit in the room left, the buffer is emptied first.
        if (used_ + n > sizeof buf_) flush();
        std::memcpy(buf_ + used_, s, n);
        used_ += n;
    }
    void flush() {
        write_all(buf_, used_);
        used_ = 0;
    }

private:
    char buf_[64 * 1024];
    size_t used_ = 0;
};

}  // namespace

void print_json_line(const Json& value) {
    std::lock_guard<std::mutex> g(g_out);
    // nlohmann's serializer takes its output adapter as a shared pointer, so the adapter is made
    // on the heap.
    auto out = std::make_shared<StdoutAdapter>();
    // A prebuilt value already holds its wire text, so the text is written unchanged and not
    // serialised again.
    if (is_prebuilt_json(value)) {
        auto text = prebuilt_text(value);
        out->write_characters(text.data(), text.size());
        out->write_character('\n');
        out->flush();
        return;
    }
    // The replace handler turns invalid UTF-8 into U+FFFD and does not throw. The space fill
    // character is never used, because the value is dumped without pretty printing.
    nlohmann::detail::serializer<Json> writer(out, ' ', Json::error_handler_t::replace);
    writer.dump(value, false, false, 0);
    out->write_character('\n');
    out->flush();
}

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> g(g_out);
    // the line and its line feed in one call, without copying a long answer
    iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {const_cast<char*>("\n"), 1}};
    size_t off = 0, total = line.size() + 1;
    while (off < total) {
        ssize_t w;
        // While bytes of the line remain, the rest of the line and the line feed go out in one
        // writev. For a 10-byte line of which 6 bytes are written, the next call sends 4 bytes
        // plus the line feed. Once only the line feed is left, it is written alone.
        if (off < line.size()) {
            parts[0].iov_base = const_cast<char*>(line.data()) + off;
            parts[0].iov_len = line.size() - off;
            w = ::writev(1, parts, 2);
        } else {
            w = ::write(1, "\n", 1);
        }
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

void PrintingEventSink::emit(const std::string& event, const Json& payload) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The flag is read under lock_, and the lock is released before printing, which takes
        // g_out.
        if (!print_) return;
    }
    Json line;
    line["event"] = event;
    line["payload"] = payload;
    print_json_line(line);
}

Result<std::optional<std::string>> HeadlessDialogs::pick_folder() {
    return err("no window: the folder picker needs the Kelvo IDE window");
}

void HeadlessDialogs::message(const std::string& title, const std::string& text, MessageKind) {
    std::fprintf(stderr, "[dialog] %s: %s\n", title.c_str(), text.c_str());
}

bool HeadlessDialogs::ask(const std::string& title, const std::string& text, const std::string&,
                          const std::string& cancel_label) {
    std::fprintf(stderr, "[dialog] %s: %s -> %s\n", title.c_str(), text.c_str(), cancel_label.c_str());
    // There is no one to answer, so every question is logged with its cancel label and answered as
    // cancelled.
    return false;
}

}  // namespace kelvo
