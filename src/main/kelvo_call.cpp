// kelvo-call [--events SECONDS] NAME [JSON-ARGS] [NAME [JSON-ARGS]]...
// Runs bridge commands in one process without a window and prints each answer as one JSON line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/panic.hpp"
#include "platform/folders.hpp"
#include "platform/process.hpp"

using namespace kelvo;

namespace {

// When no JSON follows a command name, the call's arguments stay an empty object.
struct Call {
    std::string name;
    Json args = Json::object();
};

int usage() {
    std::fprintf(stderr, "usage: kelvo-call [--events SECONDS] NAME [JSON-ARGS] [NAME [JSON-ARGS]]...\n");
    return 2;
}

// Only text whose first non-blank character is {, [, " or n is taken as arguments. In `fs_list
// {"path":"/"} app_info`, the object belongs to fs_list and app_info starts a new call. A bare
// number, true or false is read as a command name.
bool looks_like_json(const std::string& s) {
    auto p = s.find_first_not_of(" \t\r\n");
    return p != std::string::npos && (s[p] == '{' || s[p] == '[' || s[p] == '"' || s[p] == 'n');
}

}  // namespace

int main(int argc, char** argv) {
    install_panic_hook(platform::app_config_dir());
    platform::ignore_sigpipe();
    double event_seconds = -1;
    std::vector<Call> calls;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--events") {
            if (i + 1 >= argc) return usage();
            char* end = nullptr;
            event_seconds = std::strtod(argv[++i], &end);
            // Rejects trailing characters and negative values, such as "2x" or "-1".
            if (!end || *end || event_seconds < 0) return usage();
            continue;
        }
        // The usage text is printed here too, but the exit status is 0.
        if (a == "--help" || a == "-h") return usage(), 0;
        Call c{a};
        if (i + 1 < argc && looks_like_json(argv[i + 1])) {
            try {
                c.args = Json::parse(argv[++i]);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "invalid JSON arguments for %s: %s\n", a.c_str(), e.what());
                return 2;
            }
        }
        calls.push_back(std::move(c));
    }
    if (calls.empty()) return usage();

    install_all_commands();
    // Events are printed whenever --events is given, even "--events 0"; zero seconds prints the
    // events emitted while the commands run but does not wait afterwards.
    auto sink = std::make_shared<PrintingEventSink>(event_seconds >= 0);
    App app(sink, std::make_shared<HeadlessDialogs>());
    int status = 0;
    for (auto& c : calls) {
        std::promise<Result<Json>> answer;
        auto fut = answer.get_future();
        // The reply may arrive on a pool thread, and the promise carries it back. Because fut.get
        // blocks, each call finishes before the next one starts.
        bool known = dispatch_command(app, c.name, c.args, [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
        // The first unknown name or failed call ends the run with status 1. Answers printed before
        // it stay on stdout.
        if (!known) {
            std::fprintf(stderr, "%s\n", not_found_text(c.name).c_str());
            status = 1;
            break;
        }
        auto r = fut.get();
        if (!r) {
            std::fprintf(stderr, "%s\n", r.error().c_str());
            status = 1;
            break;
        }
        print_json_line(*r);
    }
    // Waits at most the given number of seconds, checking every 5 ms, and stops early once no
    // emitter is live.
    if (status == 0 && event_seconds > 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(event_seconds);
        while (std::chrono::steady_clock::now() < until && app.live_emitters().load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Printing is turned off before exit, so emitters that are still running write nothing more.
    sink->set_printing(false);
    std::fflush(stdout);
    return status;
}
