/*
 * Records faults as entries written to standard error and appended to panic.log in the folder
 * given to install_panic_hook. An entry can come from three places: panic() writes one and then
 * throws Panic, the terminate handler writes one for an exception nobody caught and ends the
 * process with code 101, and the fatal-signal handler writes a fixed head line with raw frames and
 * then re-raises the signal. The folder and a fixed-size C copy of the log path are shared by all
 * three and are set only by install_panic_hook, so until that runs entries reach standard error
 * only.
 */
#include "main/panic.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>

namespace kelvo {
namespace {

// The folder that receives panic.log; when empty, write_entry stops after standard error.
std::optional<std::filesystem::path> g_dir;
// A copy of the log path as a plain C string, for the signal handler.
char g_log_path[4096] = {0};

// A clock set before the epoch gives a negative count, which is clamped to 0.
long long unix_now() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : secs;
}

// Standard error gets the entry plus one more newline, the log gets it as is. Folder creation
// errors are ignored; a log that then cannot be opened leaves only the standard error copy.
void write_entry(const std::string& entry) {
    std::string out = entry + "\n";
    (void)!::write(2, out.data(), out.size());
    if (!g_dir) return;
    std::error_code ec;
    std::filesystem::create_directories(*g_dir, ec);
    int fd = ::open((*g_dir / "panic.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, entry.data(), entry.size());
    ::close(fd);
}

// Installed with std::set_terminate; the message is the exception's what() when it derives from
// std::exception, otherwise "panic". std::_Exit then ends the process without destructors or
// atexit handlers, with the same 101 that main uses.
void on_terminate() {
    std::string message = "panic";
    if (auto e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            message = x.what();
        } catch (...) {
        }
    }
    report_panic(message, __FILE__, __LINE__);
    std::_Exit(101);
}

// Only async-signal-safe calls: a fixed text, the raw frames, then the default action.
void on_fatal_signal(int sig) {
    char head[160];
    long long now = unix_now();
    // Any signal not named here is called "abort"; of the installed signals, that is only SIGABRT.
    const char* name = sig == SIGSEGV ? "segmentation fault" : sig == SIGBUS ? "bus error"
                     : sig == SIGFPE ? "arithmetic fault" : sig == SIGILL ? "illegal instruction" : "abort";
    int n = snprintf(head, sizeof head, "[unix %lld] panic: fatal signal %d (%s) at <signal>:0\n", now, sig, name);
    void* frames[64];
    int depth = backtrace(frames, 64);
    // An empty stored path (no folder, or a path too long for the buffer) gives -1, and the loop
    // below then writes to standard error only.
    int log = g_log_path[0] ? ::open(g_log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
    for (int fd : {2, log}) {
        if (fd < 0) continue;
        (void)!::write(fd, head, n);
        backtrace_symbols_fd(frames, depth, fd);
        (void)!::write(fd, "\n", 1);
    }
    (void)!::write(2, "\n", 1);
    if (log >= 0) ::close(log);
    // With the default action back, raising the same signal ends the process as that signal would
    // have, so the exit status still shows it.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

// Up to 64 frames, one per line as "%4d: " plus the symbol text, with no trailing newline; a null
// result from backtrace_symbols gives "?" for every frame.
std::string capture_backtrace() {
    void* frames[64];
    int depth = backtrace(frames, 64);
    char** names = backtrace_symbols(frames, depth);
    std::string out;
    for (int i = 0; i < depth; ++i) {
        char line[32];
        snprintf(line, sizeof line, "%4d: ", i);
        out += line;
        out += names ? names[i] : "?";
        if (i + 1 < depth) out += "\n";
    }
    free(names);
    return out;
}

std::string format_panic_entry(long long unix_seconds, const std::string& message, const std::string& file,
                               unsigned line, const std::string& backtrace) {
    // Example: (-5, "", "a.cpp", 7, "bt") gives "[unix 0] panic: panic at a.cpp:7\nbt\n\n"; both a
    // negative time and an empty message are replaced.
    return "[unix " + std::to_string(unix_seconds < 0 ? 0 : unix_seconds) + "] panic: " +
           (message.empty() ? std::string("panic") : message) + " at " + file + ":" + std::to_string(line) + "\n" +
           backtrace + "\n\n";
}

void install_panic_hook(std::optional<std::filesystem::path> data_dir) {
    g_dir = std::move(data_dir);
    if (g_dir) {
        auto p = (*g_dir / "panic.log").string();
        if (p.size() < sizeof g_log_path) std::memcpy(g_log_path, p.c_str(), p.size() + 1);
    }
    std::set_terminate(on_terminate);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // SA_RESETHAND restores the default action on entry, so a second fault inside the handler ends
    // the process at once.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
}

void report_panic(const std::string& message, const std::string& file, unsigned line) {
    write_entry(format_panic_entry(unix_now(), message, file, line, capture_backtrace()));
}

// The default argument records the caller's file and line. An empty message is thrown as "panic"
// with has_message false, which run_guarded turns into the text without a message.
void panic(const std::string& message, std::source_location where) {
    report_panic(message, where.file_name(), where.line());
    Panic p(message.empty() ? "panic" : message);
    p.has_message = !message.empty();
    throw p;
}

}  // namespace kelvo
