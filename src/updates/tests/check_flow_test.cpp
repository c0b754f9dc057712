// The update check end to end against a server of the test's own on 127.0.0.1: what the
// endpoint answers, the download and its signature, what each check reports, the one-check-at-
// a-time rule, and the restart prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "main/states.hpp"
#include "updates/manifest.hpp"
#include "updates/tests/flow_support.hpp"
#include "updates/tests/test_keys.hpp"
#include "updates/tests/test_server.hpp"
#include "updates/update_check.hpp"
#include "updates/updater_test_hook.hpp"

using namespace kelvo;
using namespace kelvo::updates;
using namespace kelvo::updates::test;

namespace {

const std::string kFailedIntro = "Kelvo IDE couldn't check for updates. Check your connection and try again.\n\n";
const std::string kInstaller = "not a real installer: the tests never install an executable";

class CheckFlow : public ::testing::Test {
public:
    void SetUp() override {
        test_hooks::set_updater_settings(UpdaterSettings{keys.pubkey(), true, true});
        setenv("KELVO_UPDATES_URL", server.base().c_str(), 1);
        dialogs = std::make_shared<RecordingDialogs>();
        app = std::make_unique<App>(nullptr, dialogs);
    }
    void TearDown() override {
        settle(*app);
        app.reset();
        test_hooks::set_updater_settings(std::nullopt);
        unsetenv("KELVO_UPDATES_URL");
    }

    std::string manifest_path() const {
        return "/api/updates/kelvo-ide/" + target_name() + "/" + arch_name() + "/0.1.0-build.35";
    }
    // A manifest for `version` whose download is served at /dl and signed for `signed_for`.
    void offer(const std::string& version, const std::string& data = kInstaller, std::string signed_for = "") {
        if (signed_for.empty()) signed_for = version;
        Json m = {{"version", version},
                  {"notes", "fixes"},
                  {"pub_date", "2026-01-01T00:00:00Z"},
                  {"platforms",
                   {{platform_keys()[1],
                     {{"url", server.base() + "/dl"}, {"signature", keys.signature_for_version(data, signed_for)}}}}}};
        server.route(manifest_path(), {200, "OK", m.dump()});
        server.route("/dl", {200, "OK", data, "application/octet-stream"});
    }
    size_t requests_to(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.requests())
            if (r.target.substr(0, r.target.find('?')) == path) ++n;
        return n;
    }
    bool has_pending() {
        std::lock_guard<std::mutex> g(app->updates().lock);
        return app->updates().pending.has_value();
    }
    // One manual check; the single dialog it posts.
    Shown manual_check() {
        size_t before = dialogs->shown().size();
        check_for_update(*app, true);
        auto shown = dialogs->wait_for(before + 1);
        EXPECT_EQ(shown.size(), before + 1);
        return shown.empty() ? Shown{} : shown.back();
    }

    TestServer server;
    TestKeys keys;
    std::shared_ptr<RecordingDialogs> dialogs;
    std::unique_ptr<App> app;
};

}  // namespace

TEST_F(CheckFlow, EndpointAnswersAndWhatAManualCheckShows) {
    struct Case {
        const char* name;
        std::function<void(CheckFlow&)> serve;
        std::string title;
        std::string text;  // the whole text, or its start when prefix is set
        bool prefix = false;
    } cases[] = {
        {"not found", [](CheckFlow& f) { f.server.route(f.manifest_path(), {404, "Not Found", "nope"}); },
         "Update check failed", kFailedIntro + "Could not fetch a valid release JSON from the remote"},
        {"server error", [](CheckFlow& f) { f.server.route(f.manifest_path(), {500, "Internal Server Error", "{}"}); },
         "Update check failed", kFailedIntro + "Could not fetch a valid release JSON from the remote"},
        {"no content", [](CheckFlow& f) { f.server.route(f.manifest_path(), {204, "No Content", ""}); },
         "You're up to date", "Kelvo IDE 0.1.0-build.35 is the newest version."},
        {"not json", [](CheckFlow& f) { f.server.route(f.manifest_path(), {200, "OK", "<html>"}); },
         "Update check failed", kFailedIntro + "error decoding response body", true},
        {"incomplete", [](CheckFlow& f) { f.server.route(f.manifest_path(), {200, "OK", R"({"version":"1.0.0"})"}); },
         "Update check failed", kFailedIntro + "the `url` field was not set on the updater response"},
        {"same version", [](CheckFlow& f) { f.offer("0.1.0-build.35"); }, "You're up to date",
         "Kelvo IDE 0.1.0-build.35 is the newest version."},
        {"same version, other platform only",
         [](CheckFlow& f) {
             f.server.route(f.manifest_path(),
                            {200, "OK",
                             R"({"version":"0.1.0-build.35","platforms":{"darwin-aarch64":{"url":"https://x.example/a","signature":"s"}}})"});
         },
         "Update check failed", kFailedIntro + "None of the fallback platforms `[", true},
        {"newer", [](CheckFlow& f) { f.offer("v0.2.0"); }, "Update ready",
         "Kelvo IDE 0.2.0 is ready. Restart now to finish updating. Or keep working and restart later."},
        {"older", [](CheckFlow& f) { f.offer("0.1.0-build.34"); }, "Update ready",
         "Kelvo IDE 0.1.0-build.34 is ready. Restart now to finish updating. Or keep working and restart later."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.serve(*this);
        Shown s = manual_check();
        EXPECT_EQ(s.title, c.title);
        if (c.prefix) {
            EXPECT_EQ(s.text.rfind(c.text, 0), 0u) << s.text;
        } else {
            EXPECT_EQ(s.text, c.text);
        }
        bool ready = c.title == "Update ready";
        EXPECT_EQ(s.kind, c.title == "Update check failed" ? MessageKind::Warning : MessageKind::Info);
        EXPECT_EQ(has_pending(), ready);
        if (ready) {
            EXPECT_EQ(s.buttons, (std::vector<std::string>{"Restart Now", "Later"}));
        }
        EXPECT_FALSE(app->updates().checking.load());
    }
}

TEST_F(CheckFlow, RequestCarriesTheFilledAddressAndHeaders) {
    server.route(manifest_path(), {204, "No Content", ""});
    setenv("KELVO_UPDATES_URL", ("http://kelvo:p%40ss@127.0.0.1:" + std::to_string(server.port()) + "///").c_str(), 1);
    manual_check();
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].target, manifest_path() + "?build=35");
    EXPECT_EQ(reqs[0].headers["accept"], "application/json");
    EXPECT_EQ(reqs[0].headers["user-agent"].rfind("kelvo-ide-updater/", 0), 0u);
    EXPECT_EQ(reqs[0].headers["authorization"], "Basic " + b64("kelvo:p@ss"));
}

TEST_F(CheckFlow, RedirectsAreFollowedAndALoopFails) {
    offer("0.2.0");
    Reply moved{302, "Found", ""};
    moved.location = "/dl";
    server.route("/moved", moved);
    Json m = {{"version", "0.2.0"},
              {"url", server.base() + "/moved"},
              {"signature", keys.signature_for_version(kInstaller, "0.2.0")}};
    server.route(manifest_path(), {200, "OK", m.dump()});
    EXPECT_EQ(manual_check().title, "Update ready");
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[2].target, "/dl");
    EXPECT_EQ(reqs[2].headers["accept"], "application/octet-stream");

    TearDown();
    SetUp();
    Reply loop{302, "Found", ""};
    loop.location = manifest_path();
    server.route(manifest_path(), loop);
    EXPECT_EQ(manual_check().text, kFailedIntro + "error following redirect for url (" + server.base() + manifest_path() +
                                       "?build=35)");
}

TEST_F(CheckFlow, DownloadFailuresStoreNothingAndTheNextCheckAsksAgain) {
    std::string base = server.base();
    struct Case {
        const char* name;
        std::function<void(CheckFlow&)> serve;
        std::string error;
    } cases[] = {
        {"download not found", [](CheckFlow& f) { f.offer("0.2.0"); f.server.route("/dl", {404, "Not Found", "x"}); },
         "`Download request failed with status: 404 Not Found`"},
        {"unknown status", [](CheckFlow& f) { f.offer("0.2.0"); f.server.route("/dl", {599, "Odd", "x"}); },
         "`Download request failed with status: 599 <unknown status code>`"},
        {"cut short",
         [](CheckFlow& f) {
             f.offer("0.2.0");
             f.server.route("/dl", {200, "OK", kInstaller, "application/octet-stream", 10});
         },
         "request or response body error for url (" + base + "/dl)"},
        {"bad signature", [](CheckFlow& f) { f.offer("0.2.0"); f.server.route("/dl", {200, "OK", kInstaller + "!"}); },
         "The signature verification failed"},
        {"empty body", [](CheckFlow& f) { f.offer("0.2.0"); f.server.route("/dl", {204, "No Content", ""}); },
         "The signature verification failed"},
        {"signed for another version", [](CheckFlow& f) { f.offer("0.2.0", kInstaller, "0.3.0"); },
         "The update was signed for version 0.3.0 but the update endpoint announced version 0.2.0. The endpoint "
         "response may have been tampered with to force installing a different release."},
        {"other key",
         [](CheckFlow& f) {
             f.offer("0.2.0");
             TestKeys other;
             test_hooks::set_updater_settings(UpdaterSettings{other.pubkey(), true, true});
         },
         "The signature was created with a different key than the one provided"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.serve(*this);
        size_t asked = requests_to(manifest_path()), fetched = requests_to("/dl");
        ::testing::internal::CaptureStderr();
        Shown s = manual_check();
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(s.title, "Update check failed");
        EXPECT_EQ(s.text, kFailedIntro + c.error);
        EXPECT_NE(log.find("[updates] " + c.error + "\n"), std::string::npos) << log;
        EXPECT_FALSE(has_pending());
        manual_check();
        EXPECT_EQ(requests_to(manifest_path()), asked + 2);
        EXPECT_EQ(requests_to("/dl"), fetched + 2);
    }
}

TEST_F(CheckFlow, BackgroundChecksAreQuietExceptForTheRestartPrompt) {
    server.route(manifest_path(), {500, "Internal Server Error", ""});
    ::testing::internal::CaptureStderr();
    check_for_update(*app, false);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[updates] Could not fetch a valid release JSON from the remote\n");
    server.route(manifest_path(), {204, "No Content", ""});
    check_for_update(*app, false);
    settle(*app);
    EXPECT_TRUE(dialogs->shown().empty());

    offer("0.2.0");
    check_for_update(*app, false);
    auto shown = dialogs->wait_for(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update ready");
    EXPECT_EQ(requests_to("/dl"), 1u);

    // with an update waiting: a background check asks nothing and shows nothing; a manual one
    // shows the prompt again for the same version, each time it is asked
    size_t asked = server.requests().size();
    check_for_update(*app, false);
    settle(*app);
    EXPECT_EQ(dialogs->shown().size(), 1u);
    Shown again = manual_check();
    EXPECT_EQ(again.text, shown[0].text);
    Shown third = manual_check();
    EXPECT_EQ(third.title, "Update ready");
    EXPECT_EQ(server.requests().size(), asked);
    EXPECT_TRUE(has_pending());
}

TEST_F(CheckFlow, SlowServerKeepsOneCheckWorkingAndOthersEndAtOnce) {
    Reply slow{204, "No Content", ""};
    slow.hold = true;
    server.route(manifest_path(), slow);
    auto first = std::async(std::launch::async, [&] { check_for_update(*app, true); });
    ASSERT_TRUE(server.wait_held());
    EXPECT_TRUE(app->updates().checking.load());

    ::testing::internal::CaptureStderr();
    auto t0 = std::chrono::steady_clock::now();
    check_for_update(*app, true);
    check_for_update(*app, false);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(app->updates().checking.load());
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(dialogs->shown().empty());

    server.release();
    first.get();
    auto shown = dialogs->wait_for(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "You're up to date");
    EXPECT_FALSE(app->updates().checking.load());
}

TEST_F(CheckFlow, EndpointMustBeHttpsAndMustParse) {
    test_hooks::set_updater_settings(UpdaterSettings{keys.pubkey(), true, false});
    Shown s = manual_check();
    EXPECT_EQ(s.text, kFailedIntro + "The configured updater endpoint must use a secure protocol like `https`.");
    setenv("KELVO_UPDATES_URL", "https://[::zz]", 1);
    s = manual_check();
    EXPECT_EQ(s.text, kFailedIntro + "bad update URL https://[::zz]/api/updates/kelvo-ide/{{target}}/{{arch}}/"
                                     "{{current_version}}?build=35: invalid IPv6 address");
    // a request that reaches nobody: nothing listens on this loopback port
    test_hooks::set_updater_settings(UpdaterSettings{keys.pubkey(), true, true});
    int free_port;
    {
        TestServer gone;
        free_port = gone.port();
    }
    std::string base = "http://127.0.0.1:" + std::to_string(free_port);
    setenv("KELVO_UPDATES_URL", base.c_str(), 1);
    s = manual_check();
    EXPECT_EQ(s.text, kFailedIntro + "error sending request for url (" + base + manifest_path() + "?build=35)");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(CheckFlow, RestartNowInstallsAndAFailedInstallIsReported) {
    dialogs->answer_restart = true;
    offer("0.2.0");  // bytes that are no executable: the install refuses them before writing anything
    ::testing::internal::CaptureStderr();
    check_for_update(*app, false);
    auto shown = dialogs->wait_for(2);
    settle(*app);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].title, "Update ready");
    EXPECT_EQ(shown[1].title, "Update failed");
    EXPECT_EQ(shown[1].text, "The update couldn't be installed.\n\ninvalid updater binary format");
    EXPECT_EQ(shown[1].kind, MessageKind::Warning);
    EXPECT_NE(log.find("[updates] install failed: invalid updater binary format\n"), std::string::npos) << log;
    EXPECT_FALSE(has_pending());
    // the next check downloads it again
    dialogs->answer_restart = false;
    manual_check();
    EXPECT_EQ(requests_to("/dl"), 2u);
}
