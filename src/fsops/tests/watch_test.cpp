// The change watcher: which paths count, batching on a clock of the test's own, and real
// round trips through inotify.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fsops/search_commands.hpp"
#include "fsops/tests/search_fixture.hpp"
#include "fsops/watch_batch.hpp"
#include "fsops/watcher.hpp"
#include "main/headless.hpp"
#include "main/states.hpp"

using namespace kelvo;
using namespace std::chrono_literals;
using kelvo::testing::TempTree;

namespace {

// Each case gives what note_change does on a fresh batch with the prefixes "/p" and "/real":
// whether the path counted, whether it was listed, and whether it set the git flag. Ignored folder
// names only filter below a matched prefix and above the last name. So "/p/build" counts and
// "/p/src/build/z" does not. "/pp/..." starts with the step "pp", matches no prefix and is not
// filtered. "venv" and ".DS_Store" are not in IGNORED_DIRS.
TEST(WatchNote, WhichPathsCount) {
    struct Case {
        std::string path;
        bool counted;
        bool listed;
        bool git;
    } cases[] = {
        {"/p/src/a.rs", true, true, false},
        {"/p/.git/index", true, false, true},
        {"/p/.git/index.lock", false, false, false},
        {"/p/.git/refs/heads/main.lock", false, false, false},
        {"/p/node_modules/x", false, false, false},
        {"/p/target/debug/y", false, false, false},
        {"/p/src/build/z", false, false, false},
        {"/p/build", true, true, false},       // a file named like an ignored folder, at the top
        {"/p/dist", true, true, false},
        {"/p/venv/lib/x.py", true, true, false},
        {"/p/.DS_Store/x", true, true, false},
        {"/p", true, true, false},
        {"/pp/node_modules/x", true, true, false},  // outside the root: not filtered
        {"/real/node_modules/x", false, false, false},  // under the canonical root
        {"/real/.git/HEAD", true, false, true},
    };
    // Two prefixes, as watch_prefixes gives for a root whose canonical form differs; paths under
    // either are filtered.
    std::vector<std::string> prefixes = {"/p", "/real"};
    for (const auto& c : cases) {
        WatchBatch b;
        EXPECT_EQ(note_change(b, prefixes, c.path), c.counted) << c.path;
        EXPECT_EQ(b.paths.count(c.path) == 1, c.listed) << c.path;
        EXPECT_EQ(b.git, c.git) << c.path;
    }
}

// Fills the batch to WATCH_PATH_LIMIT (500) distinct names. At the limit, repeats of a listed name
// still count but do not overflow. The 501st distinct name turns the batch into an overflow with
// an empty list, and later names leave the list empty.
TEST(WatchNote, PathLimitTurnsIntoOverflow) {
    std::vector<std::string> prefixes = {"/p"};
    WatchBatch b;
    for (int i = 0; i < 500; ++i) note_change(b, prefixes, "/p/f" + std::to_string(i));
    for (int i = 0; i < 10; ++i) note_change(b, prefixes, "/p/f7");
    EXPECT_EQ(b.paths.size(), 500u);
    EXPECT_FALSE(b.overflow);
    EXPECT_TRUE(note_change(b, prefixes, "/p/f500"));
    EXPECT_TRUE(b.overflow);
    EXPECT_TRUE(b.paths.empty());
    EXPECT_TRUE(note_change(b, prefixes, "/p/f501"));
    EXPECT_TRUE(b.paths.empty());

    // Overflow alone is enough for fs:changed; there is no git event because the git flag stayed
    // false.
    auto events = batch_events("/p", b);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second.dump(), R"({"root":"/p","paths":[],"overflow":true})");
}

// "/p/" has the same steps as "/p", so it matches. The set keeps paths sorted, so a.txt precedes
// z.txt whatever the report order, and git:changed comes second with an empty list.
TEST(WatchNote, OneSendGivesFilesThenGit) {
    WatchBatch b;
    std::vector<std::string> prefixes = {"/p/"};
    note_change(b, prefixes, "/p/z.txt");
    note_change(b, prefixes, "/p/.git/index");
    note_change(b, prefixes, "/p/a.txt");
    auto events = batch_events("/p/", b);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "fs:changed");
    EXPECT_EQ(events[0].second.dump(), R"({"root":"/p/","paths":["/p/a.txt","/p/z.txt"],"overflow":false})");
    EXPECT_EQ(events[1].first, "git:changed");
    EXPECT_EQ(events[1].second.dump(), R"({"root":"/p/","paths":[],"overflow":false})");
}

// Drives watch_loop with a script of reports on a clock that only moves when the loop waits.
struct ScriptedWatch {
    // The clock moves only inside `wait`, so every time recorded in `sent` is exact.
    WatchTime clock{};
    WatchTime start{};
    // reports due at given times after the start
    std::deque<std::pair<std::chrono::milliseconds, std::string>> script;
    // Once `end` has passed since the start, `wait` reports the source closed and watch_loop
    // returns.
    std::chrono::milliseconds end{};
    std::vector<std::pair<std::chrono::milliseconds, Json>> sent;

    void run() {
        start = clock;
        WatchBatcher batcher({"/p"}, clock);
        // If the next scripted report falls within the timeout, the clock jumps to its time (or
        // stays put if that time has passed). Every report due at that same time comes back
        // together; otherwise the whole timeout passes empty. E.g. at 800 ms, with a report at
        // 1000 ms and the 200 ms poll, the clock goes to 1000 ms.
        auto wait = [&](std::chrono::milliseconds timeout) {
            WatchReport r;
            auto now = std::chrono::duration_cast<std::chrono::milliseconds>(clock - start);
            if (now >= end) return r.closed = true, r;
            if (!script.empty() && script.front().first <= now + timeout) {
                clock = start + std::max(now, script.front().first);
                auto at = script.front().first;
                while (!script.empty() && script.front().first == at) {
                    r.paths.push_back(script.front().second);
                    script.pop_front();
                }
                return r;
            }
            clock += timeout;
            return r;
        };
        // Only fs:changed is recorded, stamped with the scripted time of the send.
        watch_loop(wait, [&] { return clock; }, batcher, "/p", [&](const std::string& event, const Json& p) {
            if (event == "fs:changed")
                sent.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(clock - start), p);
        });
    }
};

// Empty waits take the clock to 800 ms, and the report arrives at 1000 ms. At 1200 ms only 200 ms
// of quiet have passed, under WATCH_QUIET; at 1400 ms 400 ms have, so the batch goes then.
TEST(WatchBatching, LoneChangeGoesOutAfterTwoEmptyWaits) {
    ScriptedWatch w;
    w.script = {{1000ms, "/p/a.txt"}};
    w.end = 5000ms;
    w.run();
    ASSERT_EQ(w.sent.size(), 1u);
    EXPECT_EQ(w.sent[0].first, 1400ms);
    EXPECT_EQ(w.sent[0].second["paths"], Json::array({"/p/a.txt"}));
}

// Reports come every 100 ms, so quiet never holds while they flow and WATCH_MAX_DELAY decides. The
// batch started at 0 goes at 1500 ms. The next starts at 1600 ms and goes at 3100 ms, then 3200 ms
// to 4700 ms. The last two (4800 and 4900 ms) go at 5300 ms after 400 ms of quiet: 16+16+16+2.
TEST(WatchBatching, SteadyStreamIsSentAboutEveryMaxDelay) {
    ScriptedWatch w;
    for (int i = 0; i < 50; ++i) w.script.emplace_back(std::chrono::milliseconds(100 * i), "/p/f" + std::to_string(i));
    w.end = 8000ms;
    w.run();
    // 0..4.9 s of changes: sends at 1.5 s, 3.0 s and 4.5 s while they flow, then one after they stop
    ASSERT_EQ(w.sent.size(), 4u);
    EXPECT_EQ(w.sent[0].first, 1500ms);
    EXPECT_EQ(w.sent[1].first, 3100ms);
    EXPECT_EQ(w.sent[2].first, 4700ms);
    EXPECT_EQ(w.sent[3].first, 5300ms);
    size_t total = 0;
    for (auto& s : w.sent) total += s.second["paths"].size();
    EXPECT_EQ(total, 50u);
}

// Neither path counts, so the batch never becomes pending.
TEST(WatchBatching, UncountedChangesNeverStartABatch) {
    ScriptedWatch w;
    w.script = {{100ms, "/p/node_modules/x"}, {200ms, "/p/.git/index.lock"}};
    w.end = 3000ms;
    w.run();
    EXPECT_TRUE(w.sent.empty());
}

// The overflow at 20 ms clears the listed path and moves the latest change time. At 300 ms, 280 ms
// of quiet have passed, so the batch is handed out. The empty batch put in its place has nothing
// due at 900 ms.
TEST(WatchBatching, SystemOverflowIsSentAsOverflow) {
    WatchBatcher b({"/p"}, WatchTime{});
    b.change("/p/a", WatchTime{} + 10ms);
    b.overflowed(WatchTime{} + 20ms);
    auto batch = b.due(WatchTime{} + 300ms);
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(batch->overflow);
    EXPECT_TRUE(batch->paths.empty());
    EXPECT_FALSE(b.due(WatchTime{} + 900ms).has_value());
}

// Collects the events of a real App.
class Recorder : public EventSink {
public:
    void emit(const std::string& event, const Json& payload) override {
        std::lock_guard<std::mutex> g(lock_);
        events_.emplace_back(event, payload);
        more_.notify_all();
    }
    // Waits until an event satisfies `want`.
    bool wait_for(const std::function<bool(const std::string&, const Json&)>& want, std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> g(lock_);
        // Scans every event so far, including those recorded before the call, so an early batch
        // still satisfies it; false once `limit` passes first.
        return more_.wait_for(g, limit, [&] {
            for (const auto& [e, p] : events_)
                if (want(e, p)) return true;
            return false;
        });
    }
    // A copy taken under the lock, so the caller can iterate while events keep arriving.
    std::vector<std::pair<std::string, Json>> events() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable more_;
    std::vector<std::pair<std::string, Json>> events_;
};

bool lists(const Json& p, const std::string& path) {
    for (const auto& x : p["paths"])
        if (x == path) return true;
    return false;
}

// Writes probe files into `dir` until one is reported: the folder's watch may still be on its
// way when the test starts writing (it is added on the watcher's thread).
bool reported_from(Recorder& rec, const TempTree& t, const std::string& dir) {
    // Up to 40 probes with 500 ms each, and a new name each time so every write is a fresh create.
    for (int i = 0; i < 40; ++i) {
        std::string rel = dir + "/probe-" + std::to_string(i);
        t.write(rel, "x");
        if (rec.wait_for([&](auto& e, auto& p) { return e == "fs:changed" && lists(p, t.path(rel)); }, 500ms)) return true;
    }
    return false;
}

TEST(WatchInotify, RoundTripsNewFoldersGitAndReplacement) {
    install_search_commands();
    auto rec = std::make_shared<Recorder>();
    App app(rec, std::make_shared<HeadlessDialogs>());
    TempTree t, other;
    t.write("src/old.txt", "x");
    t.mkdir(".git");
    t.write("node_modules/pkg/index.js", "x");

    // The failed root watch makes fs_watch return before it touches the current watch.
    auto missing = fs_watch(app, t.path("no-such-folder"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot watch " + t.path("no-such-folder") + ": No such file or directory (os error 2)");

    ASSERT_TRUE(fs_watch(app, t.root()).ok());
    EXPECT_EQ(app.live_emitters().load(), 1);
    // Confirms the src folder is watched before the timing below.
    ASSERT_TRUE(reported_from(*rec, t, "src"));
    auto start = std::chrono::steady_clock::now();
    t.write("src/old.txt", "changed");
    ASSERT_TRUE(rec->wait_for([&](auto& e, auto& p) { return e == "fs:changed" && lists(p, t.path("src/old.txt")); }, 5s));
    auto took = std::chrono::steady_clock::now() - start;
    // A lone change needs WATCH_QUIET (250 ms) of quiet before its batch is sent.
    EXPECT_GE(took, 250ms);

    // a folder made after the watch began, with a file made at once inside it
    t.write("fresh/inner/new.txt", "x");
    // The root's watch reports "fresh" as a new folder. The watcher then watches and lists it,
    // which reports inner, and does the same for inner, which reports new.txt.
    ASSERT_TRUE(rec->wait_for([&](auto& e, auto& p) { return e == "fs:changed" && lists(p, t.path("fresh/inner/new.txt")); }, 5s));
    // new.txt was reported from the folder's first listing, made once its watch was in place
    t.write("fresh/inner/later.txt", "x");
    ASSERT_TRUE(rec->wait_for([&](auto& e, auto& p) { return e == "fs:changed" && lists(p, t.path("fresh/inner/later.txt")); }, 5s));

    // .git is not in IGNORED_DIRS, so it is watched; the change sets the git flag.
    t.write(".git/index", "x");
    ASSERT_TRUE(rec->wait_for([&](auto& e, auto&) { return e == "git:changed"; }, 5s));

    // a folder moved within the tree reports under its new name
    ASSERT_EQ(::rename(t.path("fresh").c_str(), t.path("moved").c_str()), 0);
    ASSERT_TRUE(reported_from(*rec, t, "moved/inner"));
    for (const auto& [e, p] : rec->events())
        for (const auto& x : p["paths"]) EXPECT_EQ(x.get<std::string>().find("fresh/inner/probe"), std::string::npos);

    // the second watch replaces the first
    ASSERT_TRUE(fs_watch(app, other.root()).ok());
    EXPECT_EQ(app.live_emitters().load(), 1);
    std::this_thread::sleep_for(100ms);
    t.write("src/ignored-now.txt", "x");
    other.write("seen.txt", "x");
    ASSERT_TRUE(rec->wait_for([&](auto& e, auto& p) { return e == "fs:changed" && lists(p, other.path("seen.txt")); }, 5s));
    // Longer than a poll plus the quiet time, so a batch from the old root would already have been
    // sent.
    std::this_thread::sleep_for(600ms);
    for (const auto& [e, p] : rec->events()) {
        EXPECT_FALSE(lists(p, t.path("src/ignored-now.txt")));
        for (const auto& x : p["paths"]) EXPECT_EQ(x.get<std::string>().find("node_modules"), std::string::npos);
    }
    stop_watching(app.watch());
    EXPECT_EQ(app.live_emitters().load(), 0);
}

}  // namespace
