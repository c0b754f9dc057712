// Events to the page: any thread pushes into one ordered queue; the main loop drains it in
// batches, each batch one script run in the page.
#include "platform/window/event_queue.hpp"
#include "platform/window/main_thread.hpp"
#include "platform/window/window_layer.hpp"

namespace kelvo::window {
namespace {
// keeps one script run in the page to a moderate size; the rest follows on the next turn
constexpr size_t kBatchBytes = 1u << 20;
}  // namespace

WindowEventSink::WindowEventSink() : queue_(std::make_unique<EventQueue>([this] { post_to_main([this] { drain(); }); })) {}

WindowEventSink::~WindowEventSink() = default;

void WindowEventSink::emit(const std::string& event, const Json& payload) { emit_text(event, to_wire(payload)); }

void WindowEventSink::emit_text(const std::string& event, std::string payload_json) {
    queue_->push(event, std::move(payload_json));
}

void WindowEventSink::attach(std::function<void(const std::string&)> deliver) { deliver_ = std::move(deliver); }

void WindowEventSink::drain() {
    bool more = false;
    auto batch = queue_->take(kBatchBytes, more);
    if (deliver_ && !batch.empty()) {
        std::string script = "window.__KELVO_DELIVER__&&window.__KELVO_DELIVER__([";
        for (size_t i = 0; i < batch.size(); ++i) {
            if (i) script += ',';
            script += '[' + to_wire(Json(batch[i].event)) + ',' + batch[i].payload + ']';
        }
        script += "]);";
        deliver_(script);
    }
    if (more) post_to_main([this] { drain(); });
}

}  // namespace kelvo::window
