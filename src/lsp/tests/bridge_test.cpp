// The bridge with a stand-in server installed under real servers' names on a tool path of the
// test's own: which servers count as installed, starts that fail, the relay both ways, servers
// that crash, flood or stop reading, and stops.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "lsp/lsp_commands.hpp"
#include "lsp/lsp_framing.hpp"
#include "lsp/lsp_known.hpp"
#include "lsp/lsp_server.hpp"
#include "main/dispatcher.hpp"
#include "main/headless.hpp"
#include "main/launcher.hpp"
#include "main/states.hpp"
#include "main/tests/event_log.hpp"

using namespace kelvo;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using kelvo::testing::Event;
using kelvo::testing::EventLog;

// Bodies come in emitted order for one id; the payload's id is compared as JSON against the
// number.
std::vector<std::string> bodies_of(const std::vector<Event>& ev, uint64_t id) {
    std::vector<std::string> out;
    for (const auto& e : ev)
        if (e.name == "lsp-message" && e.payload["id"] == id) out.push_back(e.payload["body"].get<std::string>());
    return out;
}

// Returns the first exit for the id as a pointer into `ev`, so `ev` must outlive its use.
const Json* exit_of(const std::vector<Event>& ev, uint64_t id) {
    for (const auto& e : ev)
        if (e.name == "lsp-exit" && e.payload["id"] == id) return &e.payload;
    return nullptr;
}

// The tool search path is computed once per process: it is made to hold only this folder (and
// the throwaway HOME's tool folders) before anything reads it.
const fs::path& tools_dir() {
    // The pid in the folder name keeps test processes running at the same time from sharing a tool
    // folder.
    static const fs::path dir = [] {
        auto base = fs::temp_directory_path() / ("kelvo-lsp-test-" + std::to_string(::getpid()));
        fs::create_directories(base / "bin");
        fs::create_directories(base / "home");
        ::setenv("PATH", (base / "bin").c_str(), 1);
        ::setenv("HOME", (base / "home").c_str(), 1);
        return base / "bin";
    }();
    return dir;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ignore_sigpipe();  // as the program does at start
        tools_dir();
        // Emptying the folder each time keeps servers installed by one test from showing up in the
        // next.
        for (auto& e : fs::directory_iterator(tools_dir())) fs::remove(e.path());
        ::unsetenv("KELVO_FAKE_OUT");
        ::unsetenv("KELVO_FAKE_ERR");
        ::unsetenv("KELVO_FAKE_STAY");
        ::setenv("KELVO_FAKE_LSP", "echo", 1);
        install_lsp_commands();
        log_ = std::make_shared<EventLog>();
        app_ = std::make_unique<App>(log_, std::make_shared<HeadlessDialogs>());
        // The project folder sits beside bin and home, off the search path.
        root_ = tools_dir().parent_path() / "project";
        fs::create_directories(root_);
    }
    void TearDown() override { app_.reset(); }

    // The symlink puts LSP_FAKE_SERVER on the path under a known server's name; KELVO_FAKE_LSP
    // selects how it behaves.
    void install(const std::string& name) { fs::create_symlink(LSP_FAKE_SERVER, tools_dir() / name); }
    // Writes a shell script with the given body; without owner execute permission it exists on the
    // path but cannot be run.
    void script(const std::string& name, const std::string& body, fs::perms perms = fs::perms::owner_all) {
        std::ofstream(tools_dir() / name) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(tools_dir() / name, perms);
    }

    Result<Json> call(const std::string& name, Json args = Json::object()) {
        std::promise<Result<Json>> answer;
        auto f = answer.get_future();
        // dispatch_command answers through the callback, and the promise turns that into a
        // blocking call; the EXPECT checks that the command was accepted.
        EXPECT_TRUE(dispatch_command(*app_, name, std::move(args), [&](Result<Json> r) { answer.set_value(std::move(r)); }));
        return f.get();
    }
    uint64_t start(const std::string& program = "clangd") {
        auto r = call("lsp_start", {{"root", root_.string()}, {"program", program}});
        EXPECT_TRUE(r) << (r ? "" : r.error());
        // 0 marks a failed start, an id never handed out since ids start at 1.
        return r ? r->get<uint64_t>() : 0;
    }
    std::string send(uint64_t id, const std::string& body) {
        auto r = call("lsp_send", {{"id", id}, {"body", body}});
        // Returns "" on success and the error text otherwise, so tests compare messages directly.
        return r ? "" : r.error();
    }
    bool wait_bodies(uint64_t id, size_t n, std::chrono::milliseconds t = 10s) {
        return log_->wait_for([&](const std::vector<Event>& ev) { return bodies_of(ev, id).size() >= n; }, t);
    }
    // The exit's log, or "(no exit)".
    std::string wait_exit(uint64_t id, std::chrono::milliseconds t = 10s) {
        // The wait's result goes unchecked: a missing exit shows up in the returned text.
        log_->wait_for([&](const std::vector<Event>& ev) { return exit_of(ev, id) != nullptr; }, t);
        auto ev = log_->events();
        auto e = exit_of(ev, id);
        return e ? (*e)["log"].get<std::string>() : "(no exit)";
    }
    std::vector<std::string> bodies(uint64_t id) { return bodies_of(log_->events(), id); }

    std::shared_ptr<EventLog> log_;
    std::unique_ptr<App> app_;
    fs::path root_;
};

TEST(KnownServers, FirstInstalledCandidatePerLanguage) {
    struct Case {
        std::vector<std::string> installed;
        std::string expected;  // language=program, in the answer's order
    } cases[] = {
        {{}, ""},
        {{"basedpyright-langserver", "pylsp"}, "python=basedpyright-langserver"},
        {{"pylsp"}, "python=pylsp"},
        {{"pylsp", "pyright-langserver", "basedpyright-langserver"}, "python=pyright-langserver"},
        {{"typescript-language-server"}, "typescript=typescript-language-server javascript=typescript-language-server"},
        {{"clangd", "gopls", "rust-analyzer"}, "rust=rust-analyzer go=gopls c=clangd cpp=clangd"},
    };
    // Each case sets which programs the probe reports. In the fourth, all three python servers are
    // there, and pyright-langserver wins as the first in table order.
    for (const auto& c : cases) {
        std::map<std::string, int> asked;
        // The probe counts its calls, so the test also checks that no program is asked twice.
        auto list = lsp::installed_servers([&](const lsp::KnownServer& s) {
            ++asked[s.program];
            return std::find(c.installed.begin(), c.installed.end(), s.program) != c.installed.end();
        });
        std::string got;
        for (const auto& r : list) {
            if (!got.empty()) got += ' ';
            got += r["language"].get<std::string>() + "=" + r["program"].get<std::string>();
            // Each record's text must start with "language", which checks the key order of the
            // answer.
            EXPECT_EQ(r.dump().find("{\"language\""), 0u);
        }
        EXPECT_EQ(got, c.expected);
        // clangd serves both c and cpp yet is asked once, since installed_servers caches by name.
        for (const auto& [program, n] : asked) EXPECT_EQ(n, 1) << program;
    }
}

TEST_F(Bridge, ServersOnThePath) {
    install("clangd");
    install("pylsp");
    // rust-analyzer exists here but fails its "--version" check, and gopls is not executable; both
    // are expected to be left out.
    script("rust-analyzer", "exit 1");
    script("gopls", "exit 0", fs::perms::owner_read | fs::perms::owner_write);  // not executable
    auto r = call("lsp_servers");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->dump(),
              R"([{"language":"python","program":"pylsp"},{"language":"c","program":"clangd"},{"language":"cpp","program":"clangd"}])");

    fs::remove(tools_dir() / "rust-analyzer");
    // The new script exits 0 only for "--version". Once it passes, rust comes first, as it leads
    // the table.
    script("rust-analyzer", "[ \"$1\" = --version ] && exit 0; exit 1");
    r = call("lsp_servers");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)[0].dump(), R"({"language":"rust","program":"rust-analyzer"})");
}

TEST_F(Bridge, StartsThatFailTakeNoId) {
    install("clangd");
    std::ofstream(root_ / "file.c") << "int x;\n";
    struct Case {
        std::string program, root, text;
    } cases[] = {
        {"Clangd", root_.string(), "Clangd isn't a language server Kelvo IDE knows"},
        {"clangd ", root_.string(), "clangd  isn't a language server Kelvo IDE knows"},
        {"vim", root_.string(), "vim isn't a language server Kelvo IDE knows"},
        {"gopls", root_.string(), "gopls isn't installed"},
        {"clangd", (root_ / "missing").string(), "clangd: No such file or directory (os error 2)"},
        {"clangd", (root_ / "file.c").string(), "clangd: Not a directory (os error 20)"},
    };
    // A name that differs only in case or by a trailing space is unknown, and a known but
    // uninstalled server fails before spawning. A missing or non-folder root fails in the spawn
    // itself, with the asked name in front of the error.
    for (const auto& c : cases) {
        auto r = call("lsp_start", {{"root", c.root}, {"program", c.program}});
        ASSERT_FALSE(r) << c.program;
        EXPECT_EQ(r.error(), c.text);
    }
    // Six failures took no id, so the first successful start answers 1.
    EXPECT_EQ(start(), 1u);
    EXPECT_EQ(start(), 2u);
}

TEST_F(Bridge, MessagesBothWays) {
    install("clangd");
    uint64_t id = start();
    // The body holds multi-byte UTF-8 characters, so its byte count differs from its character
    // count.
    std::string text = "{\"text\":\"h\xc3\xa9llo \xe2\x9c\x93\"}";
    EXPECT_EQ(send(id, text), "");
    EXPECT_EQ(send(id, "cwd"), "");
    ASSERT_TRUE(wait_bodies(id, 2));
    // The "cwd" reply is compared with the canonical project path, so a temporary folder reached
    // through a symlink still matches.
    EXPECT_EQ(bodies(id), (std::vector<std::string>{text, fs::canonical(root_).string()}));
    EXPECT_EQ(send(id, "quit"), "");
    // the stand-in reports each length it read: bytes, not characters
    EXPECT_EQ(wait_exit(id), "got " + std::to_string(text.size()) + "\ngot 3\ngot 4");
    EXPECT_EQ(bodies(id).size(), 2u);
    auto ev = log_->events();
    // The exit is the last event: no message for this id follows it.
    EXPECT_EQ(ev.back().name, "lsp-exit");
    EXPECT_EQ(ev.back().payload.dump(), R"({"id":1,"log":"got )" + std::to_string(text.size()) + R"(\ngot 3\ngot 4"})");
}

TEST_F(Bridge, SendsFromManyCallersNeverInterleave) {
    install("clangd");
    uint64_t id = start();
    constexpr int kThreads = 4, kEach = 40;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                EXPECT_EQ(send(id, std::to_string(t) + ":" + std::to_string(i) + ":" + std::string(5000 + i * 97, 'x')), "");
        });
    for (auto& s : senders) s.join();
    ASSERT_TRUE(wait_bodies(id, kThreads * kEach));
    std::vector<int> next(kThreads, 0);
    for (const auto& b : bodies(id)) {
        int t = std::stoi(b);
        // Thread numbers are one digit, so the first colon is at 1 and a search from 2 finds the
        // second.
        auto second = b.find(':', 2);
        int i = std::stoi(b.substr(b.find(':') + 1));
        ASSERT_EQ(i, next[t]++) << "thread " << t;
        // Per-thread order and exact length together show that no message was split or mixed with
        // another.
        EXPECT_EQ(b.size() - second - 1, size_t(5000 + i * 97));
    }
}

TEST_F(Bridge, EndOfOutput) {
    install("clangd");
    struct Case {
        const char* what;
        std::string out, err;
        std::vector<std::string> bodies;
        std::string log;
    } cases[] = {
        {"closes without a message", "", "", {}, ""},
        {"two messages in one write, then a crash mid-message",
         "Content-Length: 1\r\n\r\naContent-Type: x\r\nContent-Length: 1\r\n\r\nbContent-Length: 100\r\n\r\nabc", "", {"a", "b"}, ""},
        {"a bad length, stderr says why", "Content-Length: -1\r\n\r\n{}", "starting\nbad config\n", {}, "starting\nbad config"},
    };
    // In the second case the Content-Type line is skipped, and the last frame announces 100 bytes
    // but only 3 come, so it is dropped. In the third, "-1" is no length, so no message passes and
    // the log holds the stderr lines without their final newline.
    for (const auto& c : cases) {
        ::setenv("KELVO_FAKE_LSP", "raw", 1);
        ::setenv("KELVO_FAKE_OUT", c.out.c_str(), 1);
        ::setenv("KELVO_FAKE_ERR", c.err.c_str(), 1);
        uint64_t id = start();
        EXPECT_EQ(wait_exit(id), c.log) << c.what;
        EXPECT_EQ(bodies(id), c.bodies) << c.what;
    }
}

TEST_F(Bridge, CrashKeepsTheEntryUntilStopped) {
    install("clangd");
    uint64_t id = start();
    // "stderr20" has the server write 20 lines to standard error before it ends; only the last 12
    // reach the log.
    EXPECT_EQ(send(id, "stderr20"), "");
    std::string last12 = "line 9";
    for (int i = 10; i <= 20; ++i) last12 += "\nline " + std::to_string(i);
    EXPECT_EQ(wait_exit(id), last12);
    // the process has ended but stays known: a write meets the closed pipe
    EXPECT_EQ(send(id, "more"), "Broken pipe (os error 32)");
    // Only lsp_stop removes the entry; after it, a send is refused before any write.
    EXPECT_TRUE(call("lsp_stop", {{"id", id}}));
    EXPECT_EQ(send(id, "more"), "That language server has stopped.");
    // An id never handed out still stops without error, answering null.
    auto r = call("lsp_stop", {{"id", uint64_t(99)}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
}

TEST_F(Bridge, HugeLengthEndsTheRelayWhileTheServerRuns) {
    install("clangd");
    ::setenv("KELVO_FAKE_LSP", "raw", 1);
    ::setenv("KELVO_FAKE_OUT", "Content-Length: 99999999999\r\n\r\n{\"a\":1}", 1);
    ::setenv("KELVO_FAKE_STAY", "1", 1);
    // The announced length is over kMaxMessage, so the relay ends without reading the body while
    // the process keeps running. The exit log is empty because standard error is still open when
    // kTailWait passes.
    uint64_t id = start();
    EXPECT_EQ(wait_exit(id, 3s), "");
    EXPECT_TRUE(bodies(id).empty());
    EXPECT_TRUE(call("lsp_stop", {{"id", id}}));
}

TEST_F(Bridge, StderrFloodIsDrainedAndBounded) {
    install("clangd");
    ::setenv("KELVO_FAKE_LSP", "flood", 1);
    uint64_t id = start();
    // "done" comes only after the server's megabytes of standard error were all taken
    ASSERT_TRUE(wait_bodies(id, 1, 20s));
    EXPECT_EQ(bodies(id)[0], "done");
    EXPECT_TRUE(call("lsp_stop", {{"id", id}}));
    auto log = wait_exit(id);
    // Twelve lines of at most 4096 bytes, each with one separator, bound the log.
    EXPECT_LE(log.size(), lsp::kTailLines * (lsp::kMaxTailLine + 1));
    EXPECT_EQ(log.substr(log.rfind('\n') + 1), "last line");
}

TEST_F(Bridge, AServerThatStopsReadingHoldsUpOnlyItself) {
    install("clangd");
    ::setenv("KELVO_FAKE_LSP", "deaf", 1);
    uint64_t deaf = start();
    ::setenv("KELVO_FAKE_LSP", "echo", 1);
    // 1 MiB is more than a pipe buffer holds, so with a server that does not read, this write
    // blocks.
    auto blocked = std::async(std::launch::async, [&] { return send(deaf, std::string(1 << 20, 'x')); });
    // the write has begun once it holds the server's write lock
    auto proc = app_->lsp().servers.at(deaf);
    auto until = std::chrono::steady_clock::now() + 10s;
    // Spins until try_lock fails, which means send_message holds the write lock inside its write.
    while (proc->write_lock.try_lock()) {
        proc->write_lock.unlock();
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(blocked.wait_for(300ms), std::future_status::timeout);
    // the other commands go on meanwhile
    uint64_t other = start();
    EXPECT_EQ(send(other, "ping"), "");
    EXPECT_TRUE(wait_bodies(other, 1));
    // Killing the deaf server closes the read end of its input, so the blocked write fails with a
    // broken pipe.
    EXPECT_TRUE(call("lsp_stop", {{"id", deaf}}));
    ASSERT_EQ(blocked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(blocked.get(), "Broken pipe (os error 32)");
    EXPECT_EQ(wait_exit(deaf), "");
}

TEST_F(Bridge, StopEndsTheRelayEvenWhenAnotherProcessHoldsTheOutput) {
    install("clangd");
    ::setenv("KELVO_FAKE_LSP", "orphan", 1);
    uint64_t id = start();
    ASSERT_TRUE(wait_bodies(id, 1));
    // In orphan mode the first body is the pid of a process the server left behind holding its
    // output; that process is killed at the end.
    pid_t left = std::stoi(bodies(id)[0]);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(call("lsp_stop", {{"id", id}}));
    EXPECT_EQ(wait_exit(id, 3s), "");
    // Under 2 s shows that the Wake ended the stdout reader even though the left-behind process
    // still holds the pipe.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ::kill(left, SIGKILL);
}

TEST_F(Bridge, StopAllEndsEveryServer) {
    install("clangd");
    install("gopls");
    std::vector<uint64_t> ids = {start(), start("gopls"), start()};
    std::vector<pid_t> pids;
    for (auto id : ids) {
        // "pid" makes each server answer with its process id.
        EXPECT_EQ(send(id, "pid"), "");
        ASSERT_TRUE(wait_bodies(id, 1));
        pids.push_back(std::stoi(bodies(id)[0]));
    }
    stop_all_servers(app_->lsp());
    for (auto id : ids) EXPECT_NE(wait_exit(id), "(no exit)");
    // kill(pid, 0) failing shows that each process was killed and reaped, not left as a zombie.
    for (auto pid : pids) EXPECT_EQ(::kill(pid, 0), -1) << pid;
    EXPECT_TRUE(app_->lsp().servers.empty());
    EXPECT_EQ(send(ids[0], "x"), "That language server has stopped.");
}

TEST_F(Bridge, ClosingTheAppWithServersRunning) {
    install("clangd");
    // One server that reads and one that does not; destroying the App must still finish within 2
    // s.
    start();
    ::setenv("KELVO_FAKE_LSP", "deaf", 1);
    start();
    auto t0 = std::chrono::steady_clock::now();
    app_.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

}  // namespace
