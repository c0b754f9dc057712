// The AI commands through the real kelvo-call binary: a throwaway home with a fake claude, and
// the chat streamed from a stand-in server, events printed as JSON lines.
#include <gtest/gtest.h>

#include "ai/tests/ai_test_support.hpp"
#include "main/tests/kelvo_call_run.hpp"

using namespace kelvo;
using namespace kelvo::ai::testing;

namespace {

using Run = kelvo::testing::CallRun;

Run kelvo_call(const TempDir& home, std::vector<std::string> args) {
    return kelvo::testing::run_kelvo_call(KELVO_CALL_PATH, std::move(args),
                                          {"HOME=" + home.path.string(), "XDG_CONFIG_HOME=" + home / "config",
                                           "PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelvo-test-bus",
                                           "KELVO_IDE_TEST_OPENROUTER_API=" + Server::get().root() + "/api/v1"});
}

}  // namespace

TEST(KelvoCall, AiCommandsInOneRun) {
    TempDir home;
    fs::create_directories(home / ".local/bin");
    // Given "agents", the fake claude prints a fixed session list. Otherwise it prints "  got: "
    // followed by its standard input and a newline, which checks that complete trims both ends.
    spit(home / ".local/bin/claude",
         "#!/bin/sh\nif [ \"$1\" = agents ]; then printf '[{\"id\":\"s1\",\"cwd\":\"/p\",\"startedAt\":5}]'; exit 0; fi\n"
         "printf '  got: '; cat; echo\n");
    ::chmod((home / ".local/bin/claude").c_str(), 0755);
    spit(home.path / "config" / config::kIdentifier / "settings.json", R"({"openrouter_api_key":"sk-call"})");
    Server::get().handle([](const Request&, int fd) {
        // One delta, then the end marker; Connection: close ends the body.
        send_all(fd, Server::stream_head() + "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\ndata: [DONE]\n\n");
    });

    // The prompt carries quotes and $(...) to show it reaches the tool unchanged, with no shell
    // expansion.
    auto r = kelvo_call(home, {"--events", "5", "ai_complete",
                               R"X({"provider":"claude","prompt":"a \"quoted\" $(prompt)","cwd":")X" + home.path.string() + R"("})",
                               "ai_claude_sessions", "ai_openrouter_chat",
                               R"({"id":"k1","model":"m","messages":[{"role":"user","content":"hello"}]})"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 5u) << r.err;
    EXPECT_EQ(r.lines[0], R"X("got: a \"quoted\" $(prompt)")X");
    // startedAt becomes started_at, and the missing name and state come out as empty strings.
    EXPECT_EQ(r.lines[1], R"([{"id":"s1","name":"","cwd":"/p","state":"","started_at":5}])");
    // The chat command answers null; its events then arrive as the last two lines.
    EXPECT_EQ(r.lines[2], "null");
    EXPECT_EQ(r.lines[3], R"({"event":"ai:delta","payload":{"id":"k1","text":"Hi"}})");
    EXPECT_EQ(r.lines[4], R"({"event":"ai:done","payload":{"id":"k1","error":null}})");
    // the key travels only in the request to the service, never on the output
    EXPECT_EQ(r.err.find("sk-call"), std::string::npos);
    for (const auto& l : r.lines) EXPECT_EQ(l.find("sk-call"), std::string::npos);
    auto reqs = Server::get().requests();
    // Exactly one request reached the server, and it carried the key as a Bearer token.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-call");

    // A rejected command exits with 1 and writes the rejection text to standard error.
    auto bad = kelvo_call(home, {"ai_complete", R"({"provider":"nope","prompt":"p","cwd":"/"})"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "unknown provider nope");
}
