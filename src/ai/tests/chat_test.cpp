// The chat service against a stand-in server on 127.0.0.1: the streamed chat and its events,
// cancel, failures, one-shot completions and the model list.
#include <gtest/gtest.h>

#include "ai/chat_state.hpp"
#include "ai/chat_stream.hpp"
#include "ai/openrouter.hpp"
#include "ai/tests/ai_test_support.hpp"

using namespace kelvo;
using namespace kelvo::ai;
using namespace kelvo::ai::testing;

namespace {

// Drives the chat commands through a TestApp against a local HTTP server on the loopback address,
// whose handler each test swaps in. Each test then checks two things: the events the sink
// collected and the requests the server recorded. A streamed chat answers "null" at once and
// reports only through ai:delta events that end in one ai:done, so tests wait on the sink for that
// done event before judging. The static flag runs set_up(true) once, during static initialization,
// before any test. Each case writes the key into settings, installs a handler and builds a fresh
// TestApp.
const bool ready = (set_up(true), true);

// The single user message most cases send, as a role/content object.
Json user(const std::string& text) { return Json{{"role", "user"}, {"content", text}}; }

// Frames one server-sent event: a "data: " line with the compact JSON, then the blank line that
// closes the event.
std::string sse(const Json& event) { return "data: " + event.dump() + "\n\n"; }
// Wraps any JSON value as choices[0].delta.content, so tests can send text, "" or null and see
// which of them become deltas.
std::string delta(const Json& content) {
    return sse(Json{{"choices", Json::array({Json{{"delta", Json{{"content", content}}}}})}});
}

// The texts of the deltas and the error of the done event, in order.
struct Transcript {
    std::vector<std::string> deltas;
    // Error payload of the last done event seen; null means the chat ended without an error.
    Json error;
    // done_count catches a chat that reports done twice; done_last catches any event that arrives
    // after done.
    size_t done_count = 0;
    bool done_last = false;
};
// Keeps only delta and done events, in arrival order; every other event name is ignored.
Transcript transcript(const std::vector<Event>& events) {
    Transcript t;
    for (const auto& e : events) {
        if (e.name == "ai:delta") t.deltas.push_back(e.payload["text"]);
        if (e.name == "ai:done") {
            t.error = e.payload["error"];
            ++t.done_count;
        }
    }
    // An empty event list gives false here instead of reading back() of nothing.
    t.done_last = !events.empty() && events.back().name == "ai:done";
    return t;
}

}  // namespace

TEST(Chat, StreamedReplyBecomesDeltasAndOneDone) {
    // The key carries spaces on both sides; the Authorization header checked below shows it
    // trimmed.
    Home::get().settings("  sk-test  ");
    // The reply mixes lines the reader must skip with lines it must read, then sends one more
    // delta after [DONE].
    Server::get().handle([](const Request&, int fd) {
        send_all(fd, Server::stream_head() + ": OPENROUTER PROCESSING\n\nevent: ping\n" +
                         "data:{\"choices\":[{\"delta\":{\"content\":\"no space\"}}]}\n" + delta("Hi") +
                         delta("") + delta(nullptr) + "data: not json\n" +
                         "data: {\"choices\":[{\"delta\":{\"content\":\" th\\u00e9re\"}}]}\r\n" + "data:   [DONE]  \n" +
                         delta("after done"));
    });
    TestApp t;
    // One message is an object and the other a two-element [role, content] array; the request body
    // below shows both sent as objects.
    const Json messages = Json::array({Json{{"role", "system"}, {"content", "be brief"}}, Json::array({"user", "hello"})});
    // The command returns "null" right away; the text arrives only as events, so until_done blocks
    // until c1's done event.
    EXPECT_EQ(call(t.app, "ai_openrouter_chat", {{"id", "c1"}, {"model", " m/x "}, {"messages", messages}}), "null");
    auto tr = transcript(t.sink->until_done("c1"));
    // Only two deltas survive. The data line with no space after the colon gives nothing, and so
    // do the empty and null contents and the non-JSON line. The line ending in CR still counts.
    // The padded [DONE] ends the stream, so "after done" is dropped.
    EXPECT_EQ(tr.deltas, (std::vector<std::string>{"Hi", " thére"}));
    EXPECT_TRUE(tr.error.is_null());
    EXPECT_EQ(tr.done_count, 1u);
    EXPECT_TRUE(tr.done_last);

    auto reqs = Server::get().requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/api/v1/chat/completions");
    // Keys come out sorted, the model keeps its spaces although the key is trimmed, and stream is
    // set to true.
    EXPECT_EQ(reqs[0].body,
              R"({"messages":[{"content":"be brief","role":"system"},{"content":"hello","role":"user"}],"model":" m/x ","stream":true})");
    // the three chat headers in their order, the key trimmed; no agent name of our own
    std::vector<std::string> ours;
    // rfind(name, 0) == 0 is a prefix test; filtering to these three headers lets their relative
    // order be compared whatever else the client sends.
    for (const auto& h : reqs[0].headers)
        if (h.rfind("Authorization", 0) == 0 || h.rfind("HTTP-Referer", 0) == 0 || h.rfind("X-Title", 0) == 0)
            ours.push_back(h);
    EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: Bearer sk-test", "HTTP-Referer: https://kelvoide.dev/ide",
                                              "X-Title: Kelvo IDE"}));
    EXPECT_EQ(reqs[0].header("User-Agent"), "");
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST(Chat, EndsWithTheRightError) {
    // 6 + 500 + 7 = 513 characters, longer than 400, so the 502 case checks that the error quotes
    // only the page's first 400 characters.
    const std::string page = "<html>" + std::string(500, 'x') + "</html>";
    // key goes into settings; handler is null when no request is expected; error is the done
    // event's error, null for a clean end.
    struct Case {
        const char* what;
        std::string key;
        Server::Handler handler;
        std::vector<std::string> deltas;
        Json error;
    } cases[] = {
        {"no key", " \t ", nullptr, {}, "Add an OpenRouter API key in Settings."},
        {"error event", "k",
         [](const Request&, int fd) {
             // Text before the error event is kept, the error's message becomes the chat's error,
             // and the delta after it is never delivered.
             send_all(fd, Server::stream_head() + delta("part") +
                              sse(Json{{"error", Json{{"message", "Rate limited"}, {"code", 429}}}}) + delta("lost"));
         },
         {"part"}, "Rate limited"},
        {"error event without a text message", "k",
         [](const Request&, int fd) {
             // A non-string message is not treated as an error: the stream goes on, "kept" arrives
             // and the chat ends with a null error.
             send_all(fd, Server::stream_head() + sse(Json{{"error", Json{{"message", 5}}}}) + delta("kept"));
         },
         {"kept"}, nullptr},
        {"401 with a JSON body", "k",
         [](const Request&, int fd) { send_all(fd, Server::response(401, R"({"error":{"message":"No auth","code":401}})")); },
         {}, "OpenRouter answered 401: No auth"},
        {"502 with a page", "k",
         [page](const Request&, int fd) { send_all(fd, Server::response(502, page, "text/html")); },
         {}, "OpenRouter answered 502: " + page.substr(0, 400)},
        {"body ends without [DONE]", "k",
         [](const Request&, int fd) { send_all(fd, Server::stream_head() + delta("a") + "data: {\"choices\":[{\"delta\":{\"content\":\"b\"}}]}"); },
         {"a", "b"}, nullptr},
        {"connection cut inside the reply", "k",
         [](const Request&, int fd) {
             // The header promises 5000 bytes but only delta("a") follows. That is 6 + 39 + 2 = 47
             // bytes, so the expected error names 5000 - 47 = 4953 bytes still to read.
             send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: 5000\r\n\r\n" + delta("a"));
         },
         {"a"}, "OpenRouter: transfer closed with " + std::to_string(5000 - delta("a").size()) + " bytes remaining to read"},
        {"no answer at all", "k", [](const Request&, int) {}, {}, "OpenRouter: Empty reply from server"},
        {"line that is not UTF-8", "k",
         [](const Request&, int fd) { send_all(fd, Server::stream_head() + delta("a") + "data: \xff\xfe\n" + delta("b")); },
         {"a"}, "OpenRouter: the reply stream is not valid UTF-8"},
    };
    // The case name doubles as the chat id, so the sink lookup and each failure message both name
    // the case.
    for (auto& c : cases) {
        Home::get().settings(c.key);
        Server::get().handle(c.handler);
        TestApp t;
        EXPECT_EQ(call(t.app, "ai_openrouter_chat", {{"id", c.what}, {"model", "m"}, {"messages", Json::array({user("q")})}}), "null");
        auto tr = transcript(t.sink->until_done(c.what));
        EXPECT_EQ(tr.deltas, c.deltas) << c.what;
        EXPECT_EQ(tr.error, c.error) << c.what;
        EXPECT_EQ(tr.done_count, 1u) << c.what;
        // A blank key must stop the chat before any connection, so only that case checks that the
        // server saw no request.
        if (c.key == " \t ") {
            EXPECT_TRUE(Server::get().requests().empty());
        }
    }
}

TEST(Chat, CancelStopsAStalledStreamAndForgetsTheId) {
    Home::get().settings("k");
    // The handler fulfills this from its own thread with whether the client closed the socket
    // after the cancel.
    std::promise<bool> closed;
    auto closed_f = closed.get_future();
    Server::get().handle([&closed](const Request&, int fd) {
        send_all(fd, Server::stream_head() + delta("first"));
        closed.set_value(wait_for_close(fd));
    });
    TestApp t;
    // Cancelling an id no chat uses still answers "null"; the end of the test shows that such a
    // mark stays set.
    EXPECT_EQ(call(t.app, "ai_cancel", {{"id", "nobody"}}), "null");
    EXPECT_EQ(call(t.app, "ai_openrouter_chat", {{"id", "s1"}, {"model", "m"}, {"messages", Json::array({user("q")})}}), "null");
    // Waiting for the first delta makes the cancel land on a stream that has started and then
    // stalls.
    ASSERT_TRUE(t.sink->wait_for("s1", "ai:delta"));
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call(t.app, "ai_cancel", {{"id", "s1"}}), "null");
    auto tr = transcript(t.sink->until_done("s1", 5s));
    // The 3 s bound shows that the cancel must break into a read that is waiting for data, not
    // wait for more bytes to arrive.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_EQ(tr.deltas, (std::vector<std::string>{"first"}));
    // A cancelled chat ends with a null error rather than an error text.
    EXPECT_TRUE(tr.error.is_null());
    EXPECT_EQ(tr.done_count, 1u);
    EXPECT_TRUE(closed_f.get()) << "the connection stays open after the stop";
    // the mark goes with the chat; a stop for an id no chat uses stays, harmlessly
    for (int i = 0; i < 100 && is_cancelled(t.app, "s1"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(is_cancelled(t.app, "s1"));
    EXPECT_TRUE(is_cancelled(t.app, "nobody"));
}

TEST(Chat, CancelBeforeTheServiceAnswersEndsTheChat) {
    Home::get().settings("k");
    // The handler never sends a status line, so the client is still waiting for headers when the
    // cancel arrives.
    Server::get().handle([](const Request&, int fd) { wait_for_close(fd); });
    TestApp t;
    EXPECT_EQ(call(t.app, "ai_openrouter_chat", {{"id", "w1"}, {"model", "m"}, {"messages", Json::array({user("q")})}}), "null");
    // Polls for up to 500 × 10 ms = 5 s until the request reaches the server, so the cancel comes
    // after the connection exists.
    for (int i = 0; i < 500 && Server::get().requests().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(Server::get().requests().size(), 1u);
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(call(t.app, "ai_cancel", {{"id", "w1"}}), "null");
    auto tr = transcript(t.sink->until_done("w1", 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s);
    EXPECT_TRUE(tr.deltas.empty());
    EXPECT_TRUE(tr.error.is_null());
    EXPECT_EQ(tr.done_count, 1u);
}

TEST(Chat, SilentConnectionEndsAfterTheReadLimit) {
    Home::get().settings("k");
    Server::get().handle([](const Request&, int fd) {
        send_all(fd, Server::stream_head() + delta("x"));
        wait_for_close(fd);
    });
    TestApp t;
    HttpLimits limits;
    // The error text below reports whole seconds, so this 1500 ms limit shows up as "1 seconds".
    limits.read = std::chrono::milliseconds(1500);
    // Calling the function directly lets the test pass its own HttpLimits; true means the chat was
    // started.
    ASSERT_TRUE(ai_openrouter_chat(t.app, "r1", "m", Json::array({user("q")}), limits));
    // The 10 s wait leaves room for the 1.5 s read limit to fire.
    auto tr = transcript(t.sink->until_done("r1", 10s));
    EXPECT_EQ(tr.deltas, (std::vector<std::string>{"x"}));
    EXPECT_EQ(tr.error, "OpenRouter: timed out reading the response: no data for 1 seconds");
}

TEST(Chat, MessagesAreCheckedBeforeAnythingStarts) {
    TestApp t;
    struct Case {
        Json messages;
        std::string want;
    } cases[] = {
        {Json::array({Json{{"role", "user"}}}), "missing field `content`"},
        {Json::array({Json{{"content", "x"}}}), "missing field `role`"},
        {Json::array({Json{{"role", 1}, {"content", "x"}}}), "invalid type: integer `1`, expected a string"},
        {Json::array({Json{{"role", "user"}, {"content", nullptr}}}), "invalid type: null, expected a string"},
        {Json::array({Json::array({"user"})}), "invalid length 1, expected struct Message with 2 elements"},
        {Json::array({Json::array({"user", "a", "b"})}), "invalid length 3, expected fewer elements in array"},
        {Json::array({"hello"}), "invalid type: string \"hello\", expected struct Message"},
        {Json("x"), "invalid type: string \"x\", expected a sequence"},
    };
    // Bad messages are refused at once as an ERR: string naming the argument and command, so no
    // chat starts. A two-element array passes, but one element is too few and three are too many.
    for (const auto& c : cases)
        EXPECT_EQ(call(t.app, "ai_openrouter_chat", {{"id", "v"}, {"model", "m"}, {"messages", c.messages}}),
                  "ERR:invalid args `messages` for command `ai_openrouter_chat`: " + c.want)
            << c.messages.dump();
    // Without an id the cancel is refused as a missing required key.
    EXPECT_EQ(call(t.app, "ai_cancel", Json::object()),
              "ERR:invalid args `id` for command `ai_cancel`: command ai_cancel missing required key id");
}

TEST(Completion, AsksOnceAndReadsTheFirstChoice) {
    // The key has padding and the model is set in settings; the headers below show "Bearer key",
    // trimmed.
    Home::get().settings(" key ", {{"openrouter_model", "set/model"}});
    struct Case {
        const char* what;
        std::optional<std::string> model;
        std::string reply;
        int status;
        std::string want;  // the answer, or "ERR:" and the error
    } cases[] = {
        {"text", std::nullopt, R"({"choices":[{"message":{"content":"  fix: typo \n"}}]})", 200, "fix: typo"},
        {"model given", std::string("given/one"), R"({"choices":[{"message":{"content":"ok"}}]})", 200, "ok"},
        {"null content", std::nullopt, R"({"choices":[{"message":{"content":null}}],"id":"r"})", 200,
         R"(ERR:OpenRouter returned no text: {"choices":[{"message":{"content":null}}],"id":"r"})"},
        {"no choices", std::nullopt, R"({"choices":[]})", 200, R"(ERR:OpenRouter returned no text: {"choices":[]})"},
        {"not JSON", std::nullopt, "<html>", 200,
         "ERR:parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
        {"status", std::nullopt, R"({"error":{"message":"Insufficient credits"}})", 402,
         "ERR:OpenRouter answered 402: Insufficient credits"},
    };
    for (const auto& c : cases) {
        Server::get().handle([&c](const Request&, int fd) { send_all(fd, Server::response(c.status, c.reply)); });
        TestApp t;
        auto args = Json{{"provider", "openrouter"}, {"prompt", "write it"}, {"cwd", "/nonexistent"}};
        // A given model is padded here, but the request body shows it trimmed; without one, the
        // settings model is used.
        if (c.model) args["model"] = "  " + *c.model + " ";
        // A success is a JSON string, so it is compared against Json(want).dump() with quotes,
        // while errors are compared raw. The answer "  fix: typo \n" comes back trimmed to "fix:
        // typo". Null content or no choices reports the whole body.
        EXPECT_EQ(call(t.app, "ai_complete", args), c.want.rfind("ERR:", 0) == 0 ? c.want : Json(c.want).dump()) << c.what;
        auto reqs = Server::get().requests();
        ASSERT_EQ(reqs.size(), 1u) << c.what;
        // One-shot requests carry temperature 0.3 and no stream key.
        EXPECT_EQ(reqs[0].body, R"({"messages":[{"content":"write it","role":"user"}],"model":")" +
                                    c.model.value_or("set/model") + R"(","temperature":0.3})")
            << c.what;
        EXPECT_EQ(reqs[0].header("Authorization"), "Bearer key");
        EXPECT_EQ(reqs[0].header("X-Title"), "Kelvo IDE");
    }
    // With an empty key the completion fails before any request, even though a null model is
    // passed.
    Home::get().settings("");
    TestApp t;
    EXPECT_EQ(call(t.app, "ai_complete", {{"provider", "openrouter"}, {"prompt", "p"}, {"cwd", "/"}, {"model", nullptr}}),
              "ERR:Add an OpenRouter API key in Settings.");
}

TEST(Models, ListIsSortedAndToleratesOddEntries) {
    // Only objects with a string id survive; "no id", id 7 and "junk" are dropped.
    const std::string body = R"({"data":[
        {"id":"b/x","name":"Bee","context_length":128000},
        {"name":"no id"},
        {"id":"a/z","context_length":1.5},
        {"id":7},
        "junk",
        {"id":"a/y","name":null,"context_length":-4},
        {"id":"a/y","name":"second a/y","context_length":18446744073709551615}
    ]})";
    struct Case {
        const char* what;
        std::string key;
        int status;
        std::string body;
        std::string want;
    } cases[] = {
        {"list", " k ", 200, body,
         R"([{"id":"a/y","name":"","context":0},{"id":"a/y","name":"second a/y","context":18446744073709551615},)"
         R"({"id":"a/z","name":"","context":0},{"id":"b/x","name":"Bee","context":128000}])"},
        {"no data", "", 200, R"({"models":[]})", "[]"},
        {"data not a list", "", 200, R"({"data":{}})", "[]"},
        {"not JSON", "", 200, "nope",
         "ERR:parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: 'no'"},
        {"status", "k", 401, R"({"error":{"message":"No auth"}})",
         "ERR:OpenRouter: " + Server::get().root() + "/api/v1/models: status code 401"},
    };
    for (const auto& c : cases) {
        Home::get().settings(c.key);
        Server::get().handle([&c](const Request&, int fd) { send_all(fd, Server::response(c.status, c.body)); });
        TestApp t;
        EXPECT_EQ(call(t.app, "ai_openrouter_models", Json::object()), c.want) << c.what;
        auto reqs = Server::get().requests();
        ASSERT_EQ(reqs.size(), 1u);
        EXPECT_EQ(reqs[0].method, "GET");
        EXPECT_EQ(reqs[0].target, "/api/v1/models");
        // the key only when there is one, and nothing else of the chat's headers
        EXPECT_EQ(reqs[0].header("Authorization"), c.key.empty() ? "" : "Bearer k") << c.what;
        EXPECT_EQ(reqs[0].header("X-Title"), "");
    }
}

TEST(ServiceRoot, TestHookTakesOnlyThisMachine) {
    struct Case {
        const char* value;
        std::optional<std::string> want;
    } cases[] = {
        {"http://127.0.0.1:8080/api/v1", "http://127.0.0.1:8080/api/v1"},
        {"http://localhost:9/api/v1/", "http://localhost:9/api/v1"},
        {"http://[::1]:80", "http://[::1]:80"},
        {"http://127.0.0.1:80@evil.example/api", std::nullopt},
        {"http://127.0.0.1.evil.example:80/", std::nullopt},
        {"https://openrouter.example/api/v1", std::nullopt},
        {"http://127.0.0.1:/x", std::nullopt},
        {"", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(loopback_override(c.value), c.want) << (c.value ? c.value : "(unset)");
    // With the test setup in force, the service root is the test server's root plus /api/v1.
    EXPECT_EQ(openrouter_api(), Server::get().root() + "/api/v1");
}

TEST(ServiceText, ErrorTextOfABody) {
    // The error's message is used only when error.message exists; otherwise the body is returned
    // as it stands.
    EXPECT_EQ(openrouter_error_text(R"({"error":{"message":"Bad"}})"), "Bad");
    EXPECT_EQ(openrouter_error_text(R"({"error":"Bad"})"), R"({"error":"Bad"})");
    std::string wide;
    for (int i = 0; i < 450; ++i) wide += "é";
    // The cut counts characters, not bytes: 450 two-byte characters cut to 400 give 800 bytes.
    EXPECT_EQ(openrouter_error_text(wide), wide.substr(0, 800));  // 400 characters, two bytes each
    EXPECT_EQ(openrouter_error_text("  short \n"), "  short \n");
    // A body that is not valid UTF-8 leaves nothing after the prefix.
    EXPECT_EQ(answered_text(500, "\xff"), "OpenRouter answered 500: ");
}
