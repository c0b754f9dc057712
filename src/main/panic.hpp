// Faults: a panic is written as one entry to standard error and appended to panic.log.
#pragma once
#include <filesystem>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace kelvo {

// Thrown by panic() after the entry is written, so the fault unwinds to whoever runs the job
// (a blocking job turns it into "task N panicked with message ...", a thread body just ends).
struct Panic : std::runtime_error {
    using std::runtime_error::runtime_error;
    bool has_message = true;
};

// Formats one entry: "[unix N] panic: MESSAGE at FILE:LINE\nBACKTRACE\n\n".
std::string format_panic_entry(long long unix_seconds, const std::string& message, const std::string& file,
                               unsigned line, const std::string& backtrace);

// Installs the hook process-wide: sets the folder that receives panic.log (none: standard error
// only), a terminate handler and best-effort handlers for fatal signals.
void install_panic_hook(std::optional<std::filesystem::path> data_dir);

// Writes one entry for a fault (standard error, then panic.log) without throwing.
void report_panic(const std::string& message, const std::string& file, unsigned line);

// Raises a panic: writes the entry, then throws Panic.
[[noreturn]] void panic(const std::string& message, std::source_location where = std::source_location::current());

// Runs a thread body so that nothing escapes it: a stray exception is reported as a panic.
template <class F>
void guarded(F&& body, std::source_location where = std::source_location::current()) {
    try {
        body();
    } catch (const Panic&) {
        // already reported where it was raised
    } catch (const std::exception& e) {
        report_panic(e.what(), where.file_name(), where.line());
    } catch (...) {
        report_panic("panic", where.file_name(), where.line());
    }
}

std::string capture_backtrace();

}  // namespace kelvo
