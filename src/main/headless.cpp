#include "main/headless.hpp"

#include <unistd.h>

namespace kelvo {
namespace {
std::mutex g_out;
}

void print_line(const std::string& line) {
    std::lock_guard<std::mutex> g(g_out);
    std::string out = line + "\n";
    size_t off = 0;
    while (off < out.size()) {
        ssize_t w = ::write(1, out.data() + off, out.size() - off);
        if (w <= 0) break;
        off += static_cast<size_t>(w);
    }
}

void PrintingEventSink::emit(const std::string& event, const Json& payload) {
    {
        std::lock_guard<std::mutex> g(lock_);
        if (!print_) return;
    }
    Json line;
    line["event"] = event;
    line["payload"] = payload;
    print_line(to_wire(line));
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
    return false;
}

}  // namespace kelvo
