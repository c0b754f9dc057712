/*
 * Gathers the paths a watch reports into batches and decides when each batch goes out. note_change
 * filters one path against the root prefixes and records it in a WatchBatch. WatchBatcher adds the
 * times of the batch's first and latest counted change, and due hands the batch out after
 * WATCH_QUIET with no change or WATCH_MAX_DELAY after its first. watch_loop repeats wait, record
 * and check, and sends each due batch as the events batch_events builds. All time comes from the
 * callers.
 */
#include "fsops/watch_batch.hpp"

#include <algorithm>

#include "fsops/core/path_text.hpp"
#include "fsops/walk.hpp"

namespace kelvo {
namespace {

// Ordinary components: names, without the root, empty or "." steps, or "..".
std::vector<std::string_view> components(std::string_view p) {
    // Used for paths under no prefix, where ".." steps are dropped rather than matched.
    auto v = path_steps(p);
    std::erase(v, std::string_view(".."));
    return v;
}

}  // namespace

bool is_ignored_dir(std::string_view name) {
    return std::find(IGNORED_DIRS.begin(), IGNORED_DIRS.end(), name) != IGNORED_DIRS.end();
}

std::vector<std::string> watch_prefixes(const std::string& root) {
    std::vector<std::string> out{root};
    // "/p/" and "/p" have the same steps and give one prefix; a root reached through a link also
    // gets its resolved form.
    if (auto canonical = canonical_path(root)) {
        std::string c = canonical->string();
        bool same = path_steps(c) == path_steps(root) && c.starts_with('/') == root.starts_with('/');
        if (!same) out.push_back(c);
    }
    return out;
}

bool note_change(WatchBatch& batch, const std::vector<std::string>& prefixes, const std::string& path) {
    auto all = path_steps(path);
    bool matched = false;
    std::vector<std::string_view> rest;
    // The first prefix whose steps begin the path's steps wins, and the remaining steps become the
    // names below the root.
    for (const auto& prefix : prefixes) {
        auto pre = path_steps(prefix);
        if (prefix.starts_with('/') != path.starts_with('/')) continue;
        if (pre.size() <= all.size() && std::equal(pre.begin(), pre.end(), all.begin())) {
            rest.assign(all.begin() + static_cast<std::ptrdiff_t>(pre.size()), all.end());
            matched = true;
            break;
        }
    }
    std::vector<std::string_view> names;
    if (matched) {
        for (auto c : rest)
            if (c != "..") names.push_back(c);
    } else {
        // A path under no prefix is still checked for .git but never against ignored folders.
        names = components(path);
    }
    if (std::find(names.begin(), names.end(), ".git") != names.end()) {
        // Lock files such as .git/index.lock or a ref's .lock do not count.
        if (names.back().ends_with(".lock")) return false;
        batch.git = true;
        return true;
    }
    // Only folders above the last name filter, so "/p/build" is kept and "/p/src/build/z" is
    // dropped.
    if (matched && names.size() > 1)
        for (size_t i = 0; i + 1 < names.size(); ++i)
            if (is_ignored_dir(names[i])) return false;
    if (batch.overflow) return true;
    std::string text = slash_path(path);
    if (batch.paths.size() < WATCH_PATH_LIMIT) {
        batch.paths.insert(std::move(text));
        return true;
    }
    // At the limit, an already listed name changes nothing; a new one turns the batch into an
    // overflow, whose list then stays empty.
    if (batch.paths.count(text)) return true;
    batch.overflow = true;
    batch.paths.clear();
    return true;
}

std::vector<std::pair<std::string, Json>> batch_events(const std::string& root, const WatchBatch& batch) {
    std::vector<std::pair<std::string, Json>> out;
    if (!batch.paths.empty() || batch.overflow) {
        Json p;
        p["root"] = root;
        p["paths"] = Json::array();
        for (const auto& s : batch.paths) p["paths"].push_back(s);
        p["overflow"] = batch.overflow;
        out.emplace_back("fs:changed", std::move(p));
    }
    if (batch.git) {
        Json p;
        p["root"] = root;
        p["paths"] = Json::array();
        p["overflow"] = false;
        out.emplace_back("git:changed", std::move(p));
    }
    return out;
}

WatchBatcher::WatchBatcher(std::vector<std::string> prefixes, WatchTime start)
    : prefixes_(std::move(prefixes)), first_(start), last_(start) {}

void WatchBatcher::counted(bool was_pending, WatchTime now) {
    // first_ moves only when a change starts a new batch; last_ moves on every counted change.
    if (!was_pending) first_ = now;
    last_ = now;
}

void WatchBatcher::change(const std::string& path, WatchTime now) {
    bool was = batch_.pending();
    if (note_change(batch_, prefixes_, path)) counted(was, now);
}

void WatchBatcher::overflowed(WatchTime now) {
    bool was = batch_.pending();
    batch_.overflow = true;
    batch_.paths.clear();
    counted(was, now);
}

std::optional<WatchBatch> WatchBatcher::due(WatchTime now) {
    if (!batch_.pending()) return std::nullopt;
    // E.g. changes at 1000 and 1100 ms are quiet from 1350 ms on. With a change every 100 ms from
    // 0, the batch is due at 1500 ms by WATCH_MAX_DELAY.
    bool quiet = now - last_ >= WATCH_QUIET;
    if (!quiet && now - first_ < WATCH_MAX_DELAY) return std::nullopt;
    WatchBatch out = std::move(batch_);
    batch_ = WatchBatch{};
    return out;
}

void watch_loop(const std::function<WatchReport(std::chrono::milliseconds)>& wait,
                const std::function<WatchTime()>& now, WatchBatcher& batcher, const std::string& root,
                const std::function<void(const std::string&, const Json&)>& emit) {
    for (;;) {
        WatchReport r = wait(WATCH_POLL);
        if (r.closed) return;
        for (const auto& p : r.paths) batcher.change(p, now());
        if (r.overflow) batcher.overflowed(now());
        // Checked after every wait, empty or not, so a batch goes out within about one poll of
        // becoming due.
        if (auto batch = batcher.due(now()))
            for (auto& [event, payload] : batch_events(root, *batch)) emit(event, payload);
    }
}

}  // namespace kelvo
