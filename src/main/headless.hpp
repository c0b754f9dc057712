// Event sink and dialogs for running commands without a window.
#pragma once
#include <cstdio>
#include <mutex>

#include "main/app.hpp"

namespace kelvo {

// Prints each event as one JSON line {"event": NAME, "payload": ...}, or drops it.
class PrintingEventSink : public EventSink {
public:
    explicit PrintingEventSink(bool print) : print_(print) {}
    void emit(const std::string& event, const Json& payload) override;
    void set_printing(bool on) { print_ = on; }

private:
    std::mutex lock_;
    bool print_;
};

class HeadlessDialogs : public Dialogs {
public:
    Result<std::optional<std::string>> pick_folder() override;
    void message(const std::string& title, const std::string& text, MessageKind kind) override;
    bool ask(const std::string& title, const std::string& text, const std::string& ok_label,
             const std::string& cancel_label) override;
};

// Writes one line to stdout, whole, under the same lock the event printer uses.
void print_line(const std::string& line);
// Writes a JSON value (invalid UTF-8 replaced) and a line feed to stdout, whole, under that lock.
void print_json_line(const Json& value);

}  // namespace kelvo
