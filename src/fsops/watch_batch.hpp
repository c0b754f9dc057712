// How the change watcher gathers reported paths into batches and when it sends them. Pure
// logic on time points handed in, so tests drive it with a clock of their own.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/json.hpp"

namespace kelvo {

using WatchClock = std::chrono::steady_clock;
using WatchTime = WatchClock::time_point;

inline constexpr std::chrono::milliseconds WATCH_POLL{200};
inline constexpr std::chrono::milliseconds WATCH_QUIET{250};
inline constexpr std::chrono::milliseconds WATCH_MAX_DELAY{1500};
inline constexpr size_t WATCH_PATH_LIMIT = 500;

// Folders whose contents are not reported (shorter than SKIP_DIRS on purpose).
inline constexpr std::array<std::string_view, 7> IGNORED_DIRS = {"dist",   "build",       ".next",       ".venv",
                                                                 "target", "__pycache__", "node_modules"};
bool is_ignored_dir(std::string_view name);

struct WatchBatch {
    std::set<std::string> paths;
    bool overflow = false;
    bool git = false;
    bool pending() const { return !paths.empty() || overflow || git; }
};

// `root` as given, then its canonical form when that differs component by component.
std::vector<std::string> watch_prefixes(const std::string& root);

// Records one reported path in the batch; answers whether it counted.
bool note_change(WatchBatch& batch, const std::vector<std::string>& prefixes, const std::string& path);

// The events of one sent batch, in the order they go out: fs:changed, then git:changed.
std::vector<std::pair<std::string, Json>> batch_events(const std::string& root, const WatchBatch& batch);

// One watch's batch with the times of its first and latest counted change.
class WatchBatcher {
public:
    WatchBatcher(std::vector<std::string> prefixes, WatchTime start);
    // A reported path at `now`.
    void change(const std::string& path, WatchTime now);
    // The system dropped reports: the page must reread everything.
    void overflowed(WatchTime now);
    // The decision made after every report and after every empty wait: the batch to send
    // now, if any (a fresh batch starts in its place).
    std::optional<WatchBatch> due(WatchTime now);
    const WatchBatch& batch() const { return batch_; }

private:
    void counted(bool was_pending, WatchTime now);
    std::vector<std::string> prefixes_;
    WatchBatch batch_;
    WatchTime first_, last_;
};

// What one wait of the loop brings: reported paths (none after an empty wait), whether the
// system dropped reports, or the end of the watch.
struct WatchReport {
    bool closed = false;
    bool overflow = false;
    std::vector<std::string> paths;
};

// The batching loop of one watch, until its source closes. `wait` waits up to the given time;
// `now` reads the clock; `emit` sends one event.
void watch_loop(const std::function<WatchReport(std::chrono::milliseconds)>& wait,
                const std::function<WatchTime()>& now, WatchBatcher& batcher, const std::string& root,
                const std::function<void(const std::string&, const Json&)>& emit);

}  // namespace kelvo
