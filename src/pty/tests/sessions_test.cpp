// Terminals on real pseudo-terminals, driven through the commands as the page drives them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "main/launcher.hpp"
#include "pty_harness.hpp"

using namespace kelvo;
using namespace kelvo::testing;

namespace {

// Runs a program as a terminal that ends with it (the shell it would stay in is /bin/true).
class ProgramTest : public PtyTest {
protected:
    // Tests set SHELL before each spawn. /bin/true here is the shell the wrapper execs after the
    // program, and it exits at once, so the terminal ends with the program.
    void SetUp() override {
        PtyTest::SetUp();
        ::setenv("SHELL", "/bin/true", 1);
    }
    // program and args are set over any extra cols, rows or cwd. The output is read only after the
    // exit event, which the I/O thread emits once stream() has stopped reading.
    std::string run(const std::string& program, const std::vector<std::string>& args, Json extra = Json::object()) {
        extra["program"] = program;
        extra["args"] = args;
        uint32_t id = spawn(extra);
        // wait_exit answers the string "no exit" when the event never came.
        EXPECT_NE(wait_exit(id), "no exit");
        return output(id);
    }
};

// Ended: no process, or a zombie waiting for a parent that is not this test.
bool ended(pid_t pid) {
    // /proc/<pid>/stat reads "pid (name) state ...". The name may itself contain ')', so the last
    // one is found, and the state letter sits two characters after it. A failed open leaves the
    // text empty, which means the process is gone.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z');
}

// The name ends with a newline, hence the comparisons with "sleep\n".
std::string comm(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    return std::string((std::istreambuf_iterator<char>(f)), {});
}

bool process_gone(pid_t pid) {
    // a zombie still has its /proc entry; a reaped process has none
    struct stat st {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0;
}


}  // namespace

// stty size prints rows, then columns, the reverse of the request. The terminal turns the newline
// into \r\n. 0x0 and 9x1 both come out as "2 10".
TEST_F(ProgramTest, SizesAreRaisedToTheirFloors) {
    struct Case {
        int cols, rows;
        const char* want;
    } cases[] = {{0, 0, "2 10"}, {9, 1, "2 10"}, {10, 2, "2 10"}, {11, 3, "3 11"}, {200, 50, "50 200"}};
    for (const auto& c : cases)
        EXPECT_EQ(run("stty", {"size"}, {{"cols", c.cols}, {"rows", c.rows}}), std::string(c.want) + "\r\n")
            << c.cols << "x" << c.rows;
}

// One live shell is resized three times and asked for its size after each, so pty_resize must
// apply the same floors as pty_spawn.
TEST_F(PtyTest, ResizeAppliesTheSameFloors) {
    uint32_t id = spawn({});
    struct Case {
        int cols, rows;
        const char* want;
    } cases[] = {{0, 0, "2 10"}, {11, 3, "3 11"}, {120, 40, "40 120"}};
    for (const auto& c : cases) {
        auto r = call("pty_resize", {{"id", id}, {"cols", c.cols}, {"rows", c.rows}});
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(shell_value(id, "$(stty size)"), c.want) << output(id);
    }
}

// ${NAME-unset} prints unset only for an absent variable, not an empty one. The test expects the
// three variables set first to be removed and the similarly named fourth to be kept. The process's
// own TERM must be replaced.
TEST_F(ProgramTest, EnvironmentOfATerminal) {
    ::setenv("CLAUDE_CODE_ENTRY", "x", 1);
    ::setenv("CODEX_SANDBOX", "x", 1);
    ::setenv("GROK_SESSION_ID", "x", 1);
    ::setenv("CLAUDIA", "kept", 1);  // not a prefix of the list: stays
    ::setenv("TERM", "dumb", 1);
    // Every value ends with '|', so an empty one still shows as '||'. PATH is compared inside the
    // terminal against WANT_PATH, which is set before each run.
    const std::string show = "printf '%s|' \"$TERM\" \"$COLORTERM\" \"$TERM_PROGRAM\" \"$KELVO_IDE\" \"$LANG\" \"$CLAUDIA\" "
                             "\"${CLAUDE_CODE_ENTRY-unset}\" \"${CODEX_SANDBOX-unset}\" \"${GROK_SESSION_ID-unset}\" "
                             "\"$([ \"$PATH\" = \"$WANT_PATH\" ] && echo same-path)\"";
    ::setenv("WANT_PATH", tool_path().c_str(), 1);
    struct Case {
        const char* lang;
        const char* want_lang;
    } cases[] = {{nullptr, "en_US.UTF-8"}, {"C", "C"}, {"", ""}};
    // An unset LANG gets the default. C, and even an empty LANG, are kept as set, because
    // env_value matches NAME= with any value.
    for (const auto& c : cases) {
        if (c.lang) ::setenv("LANG", c.lang, 1);
        else ::unsetenv("LANG");
        EXPECT_EQ(run("sh", {"-c", show}),
                  std::string("xterm-256color|truecolor|KelvoIDE|1|") + c.want_lang + "|kept|unset|unset|unset|same-path|")
            << (c.lang ? c.lang : "(no LANG)");
    }
    // the shell without a program gets the same
    ::setenv("SHELL", "/bin/sh", 1);
    uint32_t id = spawn({});
    write(id, "echo \"E:${CLAUDE_CODE_ENTRY-gone}:$TERM_PROGRAM\"; exit\n");
    EXPECT_NE(wait_exit(id), "no exit");
    EXPECT_NE(output(id).find("E:gone:KelvoIDE"), std::string::npos) << output(id);
}

// The check is for a directory, not just an existing path. A missing path, an empty one and a
// plain file therefore all fall back to HOME, the test's own folder. A folder with a blank in its
// name is used as given.
TEST_F(ProgramTest, WorkingFolder) {
    auto project = home_ / "my project";
    std::filesystem::create_directories(project);
    auto file = home_ / "a-file";
    std::ofstream(file) << "x";
    struct Case {
        std::string cwd;
        std::string want;
    } cases[] = {{project.string(), project.string()},
                 {(home_ / "missing").string(), home_.string()},
                 {"", home_.string()},
                 {file.string(), home_.string()}};
    for (const auto& c : cases) EXPECT_EQ(run("pwd", {}, {{"cwd", c.cwd}}), c.want + "\r\n") << c.cwd;
}

// printf uses the first argument, '%s|', as its format and repeats it for each remaining one, the
// empty argument included. The wrapper passes everything as "$@", so no quote, glob, substitution
// or '&& exit 3' is interpreted.
TEST_F(ProgramTest, ArgumentsArriveVerbatim) {
    std::vector<std::string> args = {"%s|", "a;b", "$(echo x)", "`id`", "'q' \"d\"", "  two  blanks ", "", "*", "$HOME",
                                     "x\\y", "&& exit 3"};
    std::string want;
    for (size_t i = 1; i < args.size(); ++i) want += args[i] + "|";
    EXPECT_EQ(run("printf", args), want);
    // a program name with blanks and shell characters is one name, never shell text
    EXPECT_NE(run("no such; tool", {}).find("not found"), std::string::npos);
}

// The first id is expected to be 1 in a fresh App. An ended terminal and an id never handed out
// (99) answer alike: write and resize fail with "terminal is closed", while kill succeeds with
// null.
TEST_F(PtyTest, IdsCountFromOneAndEndedTerminalsAreClosed) {
    ::setenv("SHELL", "/bin/true", 1);
    uint32_t first = spawn({{"program", "true"}});
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(wait_exit(first), 0);
    uint32_t second = spawn({{"program", "true"}});
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(wait_exit(second), 0);
    for (uint32_t id : {first, 99u}) {
        auto w = call("pty_write", {{"id", id}, {"data", "x"}});
        ASSERT_FALSE(w);
        EXPECT_EQ(w.error(), "terminal is closed");
        auto r = call("pty_resize", {{"id", id}, {"cols", 80}, {"rows", 24}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "terminal is closed");
        auto k = call("pty_kill", {{"id", id}});
        ASSERT_TRUE(k);
        EXPECT_TRUE(k->is_null());
    }
}

TEST_F(PtyTest, ExitCodes) {
    uint32_t exited = spawn({});
    write(exited, "exit 7\n");
    EXPECT_EQ(wait_exit(exited), 7);

    uint32_t killed = spawn({});
    // $$ is the pid of the shell the session started, checked in /proc after the kill.
    pid_t pid = std::stoi(shell_value(killed, "$$"));
    ASSERT_TRUE(call("pty_kill", {{"id", killed}}));
    // until its output has ended the killed terminal still takes input
    for (int i = 0; i < 20; ++i) {
        auto w = call("pty_write", {{"id", killed}, {"data", "late input\n"}});
        if (!w) {
            EXPECT_EQ(w.error(), "terminal is closed");
            break;
        }
    }
    // killed is set, so SIGKILL reads 1, not 137. Reaping the child leaves no zombie behind.
    EXPECT_EQ(wait_exit(killed), 1);
    EXPECT_TRUE(process_gone(pid)) << "the killed shell stays a zombie";

    // a program killed by someone else reads as 128 + the signal
    uint32_t other = spawn({});
    // exec keeps the pid, so the terminal's own child sends itself SIGTERM. killed stays false,
    // which gives 128 + 15.
    write(other, "exec sh -c 'kill -TERM $$'\n");
    EXPECT_EQ(wait_exit(other), 128 + SIGTERM);
}

// Each exit carries a code only when the I/O thread still finds its session in the map. Null codes
// therefore show the sessions were removed before their threads ended.
TEST_F(PtyTest, KillAllEndsEveryTerminalWithoutACode) {
    uint32_t a = spawn({});
    uint32_t b = spawn({{"program", "sleep"}, {"args", {"30"}}});
    pid_t pid = std::stoi(shell_value(a, "$$"));
    kill_all_terminals(app_->pty());
    // every exit has been sent by the time the stop-all returns
    auto ev = log_->events();
    for (uint32_t id : {a, b}) {
        auto e = exit_of(ev, id);
        ASSERT_NE(e, nullptr) << id;
        EXPECT_TRUE((*e)["code"].is_null()) << id;
    }
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(call("pty_write", {{"id", a}, {"data", "x"}}).error(), "terminal is closed");
}

// 3,000,000 zero bytes far exceed one read of kReadChunk (16384), so they arrive as many events,
// each required to precede the single exit. "exit 5" waits in the terminal's input until the
// program ends and /bin/sh takes over, so the code is 5, not the program's 4. Each of the three
// rounds uses a new terminal.
TEST_F(ProgramTest, AllDataComesBeforeTheExit) {
    ::setenv("SHELL", "/bin/sh", 1);
    for (int round = 0; round < 3; ++round) {
        uint32_t id = spawn({{"program", "sh"}, {"args", {"-c", "head -c 3000000 /dev/zero; exit 4"}}});
        write(id, "exit 5\n");  // read by the shell that takes over after the program
        EXPECT_EQ(wait_exit(id, 30s), 5);
        auto ev = log_->events();
        bool seen_exit = false;
        size_t zeros = 0, events = 0;
        for (const auto& e : ev) {
            if (e.payload["id"] != id) continue;
            if (e.name == "pty:exit") {
                EXPECT_FALSE(seen_exit) << "two exits";
                seen_exit = true;
            } else {
                EXPECT_FALSE(seen_exit) << "data after the exit";
                auto bytes = decode64(e.payload["data"].get<std::string>());
                EXPECT_LE(bytes.size(), 16384u);
                zeros += std::count(bytes.begin(), bytes.end(), '\0');
                ++events;
            }
        }
        EXPECT_EQ(zeros, 3000000u);
        EXPECT_GT(events, 1u);
    }
}

// The first printf stops inside a multi-byte character and then pauses 0.3 s, so the first read
// ends mid-character. Base64 carries the bytes as they are, so joining the chunks restores the
// character.
TEST_F(ProgramTest, ACharacterSplitAcrossReadsArrivesIntact) {
    uint32_t id = spawn({{"program", "sh"}, {"args", {"-c", "printf 'a\\342\\202'; sleep 0.3; printf '\\254b'"}}});
    EXPECT_NE(wait_exit(id), "no exit");
    std::vector<std::string> chunks;
    for (const auto& e : log_->events())
        if (e.name == "pty:data" && e.payload["id"] == id) chunks.push_back(decode64(e.payload["data"].get<std::string>()));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks.front(), "a\xe2\x82");
    std::string joined;
    for (auto& c : chunks) joined += c;
    EXPECT_EQ(joined, "a\xe2\x82\xac" "b");
}

// The background job keeps the terminal open after the shell exits, so the output never ends by
// itself. Once the shell is reaped and its group is empty, stream() stops after 50 ms of quiet, or
// 500 ms at most. The exit therefore comes well within 3 s, and the job keeps running.
TEST_F(PtyTest, ABackgroundJobHoldingTheTerminalDoesNotKeepItOpen) {
    uint32_t id = spawn({});
    write(id, "sleep 60 &\n");
    pid_t job = std::stoi(shell_value(id, "$!"));
    auto start = std::chrono::steady_clock::now();
    write(id, "exit 3\n");
    EXPECT_EQ(wait_exit(id, 5s), 3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(::kill(job, 0), 0) << "the job was meant to outlive its shell";
    ::kill(job, SIGKILL);
}

// pty_kill sends SIGKILL to the shell's group and hangs up the rest of its session. The plain
// background job must end from the hangup; the nohup one, whose SIGHUP is ignored, must not.
TEST_F(PtyTest, KillHangsUpTheShellsJobsButNotANohupOne) {
    uint32_t id = spawn({});
    write(id, "sleep 61 &\n");
    pid_t job = std::stoi(shell_value(id, "$!"));
    write(id, "nohup sleep 62 >/dev/null 2>&1 &\n");
    pid_t kept = std::stoi(shell_value(id, "$!"));
    // nohup ignores the hangup only once it runs its program
    for (int i = 0; i < 100 && comm(kept) != "sleep\n"; ++i) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(comm(kept), "sleep\n");
    ASSERT_TRUE(call("pty_kill", {{"id", id}}));
    EXPECT_EQ(wait_exit(id), 1);
    bool job_ended = false;
    // This polls up to 50 times, 20 ms apart, about 1 s in all. ended() also counts a zombie as
    // ended.
    for (int i = 0; i < 50 && !job_ended; ++i, std::this_thread::sleep_for(20ms)) job_ended = ended(job);
    EXPECT_TRUE(job_ended) << "a job of the killed shell is still running";
    EXPECT_FALSE(ended(kept)) << "a job started with nohup was ended";
    ::kill(kept, SIGKILL);
}

// The 300 ms pause lets the wrapper set its trap and start sleep. Byte 3 then interrupts the
// foreground program, the trap keeps the wrapper alive, and the shell it execs prints 42.
TEST_F(ProgramTest, InterruptEndsTheProgramAndTheShellStays) {
    ::setenv("SHELL", "/bin/sh", 1);
    uint32_t id = spawn({{"program", "sleep"}, {"args", {"30"}}});
    std::this_thread::sleep_for(300ms);
    write(id, "\x03");
    write(id, "echo alive-$((6*7))\n");
    EXPECT_TRUE(wait_output(id, "alive-42")) << output(id);
    write(id, "exit\n");
    EXPECT_EQ(wait_exit(id), 0);
}

// sleep never reads, so 100 writes of 64 KiB, 6.4 MiB in all and under kMaxPendingInput, fill the
// terminal and queue the rest in pending. Every pty_write must still return at once, and the other
// terminal, with its own lock and thread, must keep answering.
TEST_F(PtyTest, WritesNeverWaitForATerminalThatDoesNotRead) {
    ::setenv("SHELL", "/bin/true", 1);
    uint32_t stuck = spawn({{"program", "sleep"}, {"args", {"30"}}});
    ::setenv("SHELL", "/bin/sh", 1);
    uint32_t other = spawn({});
    std::string block(64 * 1024, 'x');
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) write(stuck, block);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    write(other, "echo still-$((1+1))\n");
    EXPECT_TRUE(wait_output(other, "still-2")) << output(other);
    ASSERT_TRUE(call("pty_kill", {{"id", stuck}}));
    EXPECT_EQ(wait_exit(stuck), 1);
}

// The test expects head to have read exactly the 300,000 bytes written in 300 pieces, with raw
// mode and no echo leaving every byte unchanged and unprinted. The same bytes are saved to a file
// and checksummed by the shell. V$((0)) prints V0, which shell_value's markers, starting at 1,
// never repeat.
TEST_F(PtyTest, InputReachesTheProgramWholeAndInOrder) {
    // raw mode, no echo: the program sees exactly the bytes written, across many writes
    uint32_t id = spawn({});
    write(id, "stty raw -echo; echo \"V$((0))=$(head -c 300000 | cksum)=\"; stty sane\n");
    // This gives the shell time to switch the terminal to raw mode before the first piece arrives.
    std::this_thread::sleep_for(300ms);
    std::string all;
    for (int i = 0; i < 300; ++i) {
        std::string piece(1000, static_cast<char>('a' + i % 26));
        all += piece;
        write(id, piece);
    }
    ASSERT_TRUE(wait_output(id, "V0=")) << output(id);
    std::ofstream(home_ / "want") << all;
    auto want = shell_value(id, "$(cksum < want)");
    auto o = output(id);
    auto b = o.find("V0=") + 3;
    EXPECT_EQ(o.substr(b, o.find('=', b) - b), want);
    EXPECT_NE(want.find(" 300000"), std::string::npos) << want;
}
