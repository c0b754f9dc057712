#include "main/app.hpp"

#include "main/states.hpp"

namespace kelvo {

App::App(std::shared_ptr<EventSink> events, std::shared_ptr<Dialogs> dialogs)
    : events_(std::move(events)),
      dialogs_(std::move(dialogs)),
      updates_(std::make_unique<Updates>()),
      pty_(std::make_unique<PtyState>()),
      watch_(std::make_unique<WatchState>()),
      lsp_(std::make_unique<LspState>()),
      chat_(std::make_unique<ChatState>()) {}

App::~App() {
    // Threads of a watcher or a terminal may still hold the handle; stop them before the states go.
    stop_watching(*watch_);
    stop_child_processes(*this);
}

void App::emit(const std::string& event, const Json& payload) {
    if (events_) events_->emit(event, payload);
}

void stop_child_processes(App& app) {
    kill_all_terminals(app.pty());
    stop_all_servers(app.lsp());
}

}  // namespace kelvo
