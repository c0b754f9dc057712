// The text-file walk of search and replace: folders in byte order of their names, depth first,
// links and SKIP_DIRS passed over, only regular files of at most 2 MiB with no NUL byte in their
// first 8 KiB. The parallel form reads and handles files on several threads and still hands the
// results over in walk order.
#pragma once
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fsops/walk.hpp"
#include "main/panic.hpp"

namespace kelvo {

inline constexpr size_t SEARCH_MAX_BYTES = 2 * 1024 * 1024;
inline constexpr size_t BINARY_PROBE_BYTES = 8192;

// One file of the walk: its path relative to the walked folder ("/" separators), its full
// path, and its bytes (valid only during the call that receives them).
struct TextFile {
    const std::string& rel;
    const std::string& path;
    std::string_view bytes;
};

// Reads files for the walk into a buffer it keeps between files.
class TextFileReader {
public:
    // The file's bytes, or nothing when it is not a regular file, is larger than
    // SEARCH_MAX_BYTES, cannot be read, or has a NUL byte among its first bytes.
    std::optional<std::string_view> read(const std::string& path);

private:
    std::unique_ptr<char[]> buf_;
    size_t cap_ = 0;
};

// Lists the candidate files below `root` in walk order, giving each relative path to `on_file`
// until it answers false (the answer then is false). `stop`, when given, ends the walk early.
bool list_text_walk(const std::string& root, const std::function<bool(const std::string& rel)>& on_file,
                    const std::atomic<bool>* stop = nullptr);

// Walks the text files below `dir` one at a time; `visitor` answers false to end the walk,
// which then answers false.
bool visit_text_files(const std::string& dir, const std::function<bool(const TextFile&)>& visitor);

// The parallel walk: `want` picks files by relative path before anything is read; `handle`
// runs on worker threads for each text file; `take` receives the handled results in walk order
// on whichever thread completes them (never two at once) and answers false to stop everything.
// `stop`, when given, is checked throughout. A fault in `handle` is raised again here.
template <class R>
void parallel_text_walk(const std::string& root, const std::function<bool(const std::string& rel)>& want,
                        const std::function<std::optional<R>(const TextFile&)>& handle,
                        const std::function<bool(R&)>& take, const std::atomic<bool>* stop = nullptr,
                        unsigned threads = 0) {
    struct Slot {
        std::string rel;
        bool done = false;
        std::optional<R> result;
    };
    std::mutex lock;
    std::condition_variable more;
    std::deque<Slot> slots;
    size_t next_job = 0, next_take = 0;
    bool walk_done = false;
    std::atomic<bool> stopped{false};
    std::exception_ptr fault;

    auto halted = [&] { return stopped.load(std::memory_order_relaxed) || (stop && stop->load(std::memory_order_relaxed)); };

    auto worker = [&] {
        TextFileReader reader;
        std::unique_lock<std::mutex> g(lock);
        for (;;) {
            more.wait(g, [&] { return next_job < slots.size() || walk_done || halted(); });
            if (halted() || next_job >= slots.size()) return;
            size_t idx = next_job++;
            Slot& slot = slots[idx];
            g.unlock();
            std::optional<R> result;
            try {
                std::string path = join_path(root, slot.rel);
                if (auto bytes = reader.read(path)) result = handle(TextFile{slot.rel, path, *bytes});
            } catch (...) {
                g.lock();
                if (!fault) fault = std::current_exception();
                stopped = true;
                more.notify_all();
                return;
            }
            g.lock();
            slot.result = std::move(result);
            slot.done = true;
            while (next_take < slots.size() && slots[next_take].done && !halted()) {
                Slot& s = slots[next_take++];
                if (s.result && !take(*s.result)) stopped = true;
                s.result.reset();
                s.rel.clear();
                s.rel.shrink_to_fit();
            }
            if (halted()) more.notify_all();
        }
    };

    if (threads == 0) threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back([&] { guarded(worker); });

    std::vector<std::string> batch;
    auto flush = [&] {
        if (batch.empty()) return;
        std::lock_guard<std::mutex> g(lock);
        for (auto& rel : batch) slots.push_back(Slot{std::move(rel)});
        batch.clear();
        more.notify_all();
    };
    list_text_walk(
        root,
        [&](const std::string& rel) {
            if (halted()) return false;
            if (want && !want(rel)) return true;
            batch.push_back(rel);
            if (batch.size() >= 64) flush();
            return true;
        },
        &stopped);
    flush();
    {
        std::lock_guard<std::mutex> g(lock);
        walk_done = true;
        more.notify_all();
    }
    for (auto& t : pool) t.join();
    if (fault) std::rethrow_exception(fault);
}

}  // namespace kelvo
