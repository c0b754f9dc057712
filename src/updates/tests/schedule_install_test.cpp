// The background schedule with an injected clock, the before-exit hook cell, and the install:
// taking the waiting update, reporting a failure, and replacing a program file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "main/states.hpp"
#include "platform/self_update.hpp"
#include "updates/before_exit.hpp"
#include "updates/tests/flow_support.hpp"
#include "updates/update_check.hpp"
#include "updates/update_install.hpp"
#include "updates/update_schedule.hpp"

using namespace kelvo;
using namespace kelvo::updates;
using namespace kelvo::updates::test;
namespace fs = std::filesystem;

namespace {

// A clock that records each sleep and advances a fake time; it stops the loop after `rounds` sleeps.
struct FakeClock {
    std::chrono::seconds now{0};
    std::vector<std::chrono::seconds> sleeps;
    size_t rounds;
    bool sleep(std::chrono::seconds d) {
        sleeps.push_back(d);
        now += d;
        return sleeps.size() < rounds;
    }
};

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

fs::path fresh_dir(const std::string& name) {
    fs::path d = fs::temp_directory_path() / ("kelvo-updates-test-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

}  // namespace

TEST(Schedule, FirstCheckAfterThirtySecondsThenFourHoursAfterEachCheckEnds) {
    auto dialogs = std::make_shared<RecordingDialogs>();
    App app(nullptr, dialogs);
    FakeClock clock{{}, {}, 4};
    std::vector<std::chrono::seconds> check_started;
    update_loop(
        app, [&](std::chrono::seconds d) { return clock.sleep(d); },
        [&](App&) {
            check_started.push_back(clock.now);
            clock.now += std::chrono::seconds(600);  // a check (a download) takes ten minutes
        });
    using std::chrono::seconds;
    EXPECT_EQ(clock.sleeps, (std::vector<seconds>{seconds(30), seconds(14400), seconds(14400), seconds(14400)}));
    EXPECT_EQ(check_started, (std::vector<seconds>{seconds(30), seconds(30 + 600 + 14400), seconds(30 + 2 * (600 + 14400))}));
}

TEST(Schedule, QuittingBeforeTheFirstCheckRunsNoCheck) {
    App app(nullptr, std::make_shared<RecordingDialogs>());
    int checks = 0;
    update_loop(app, [](std::chrono::seconds) { return false; }, [&](App&) { ++checks; });
    EXPECT_EQ(checks, 0);
}

TEST(Schedule, BackgroundCheckDueDuringAManualOneEndsAtOnce) {
    auto dialogs = std::make_shared<RecordingDialogs>();
    App app(nullptr, dialogs);
    app.updates().checking = true;  // a manual check is working
    FakeClock clock{{}, {}, 2};
    ::testing::internal::CaptureStderr();
    update_loop(app, [&](std::chrono::seconds d) { return clock.sleep(d); }, [](App& a) { check_for_update(a, false); });
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(clock.sleeps.back(), CHECK_INTERVAL);
    EXPECT_TRUE(app.updates().checking.load());  // still the manual check's
    settle(app);
    EXPECT_TRUE(dialogs->shown().empty());
}

namespace {
int g_hook_calls = 0;
void counting_hook(App&) { ++g_hook_calls; }
void other_hook(App&) { g_hook_calls += 100; }
}  // namespace

TEST(BeforeExitHook, EmptyCellRunsNothingAndTheFirstStoredHookStays) {
    App app(nullptr, std::make_shared<RecordingDialogs>());
    auto run = make_run_before_exit_hook(app);
    ASSERT_FALSE(before_exit_hook_stored());
    run();  // empty: returns at once
    EXPECT_EQ(g_hook_calls, 0);
    EXPECT_TRUE(store_before_exit_hook(counting_hook));
    EXPECT_FALSE(store_before_exit_hook(other_hook));
    run();
    run();
    EXPECT_EQ(g_hook_calls, 2);
}

TEST(Install, TakesTheUpdateOnceAndReportsAFailure) {
    auto dialogs = std::make_shared<RecordingDialogs>();
    App app(nullptr, dialogs);
    int calls = 0;
    InstallOperation failing = [&](const Release& r, const std::string& bytes) -> Status {
        ++calls;
        EXPECT_EQ(r.version, "1.2.0");
        EXPECT_EQ(bytes, "bytes");
        return err("Permission denied (os error 13)");
    };
    install_pending_update(app, failing);  // nothing waiting: nothing happens
    EXPECT_EQ(calls, 0);
    app.updates().pending = PendingUpdate{Release{"1.2.0", "https://d.example/x", "sig", "0.1.0-build.35"}, "bytes"};
    ::testing::internal::CaptureStderr();
    install_pending_update(app, failing);
    install_pending_update(app, failing);  // a second "Restart Now": the first took the update
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[updates] install failed: Permission denied (os error 13)\n");
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(app.updates().pending.has_value());
    auto shown = dialogs->wait_for(1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Update failed");
    EXPECT_EQ(shown[0].text, "The update couldn't be installed.\n\nPermission denied (os error 13)");
    settle(app);
}

TEST(SelfUpdate, ReplacesTheProgramFileAfterTheHookAndStartsIt) {
    fs::path dir = fresh_dir("replace");
    fs::path program = dir / "kelvo-ide";
    std::ofstream(program) << "old program";
    std::string bytes = slurp("/bin/true");  // a real executable, so the start succeeds
    platform::SelfUpdate plan{"Kelvo IDE", "1.2.0", program, {"--flag", "a b"}, dir};
    std::vector<std::string> order;
    auto status = platform::install_program_update(
        bytes, plan,
        [&] {
            order.push_back("hook");
            EXPECT_EQ(slurp(program), "old program");  // still the old one while things stop
        },
        false);
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(order, std::vector<std::string>{"hook"});
    EXPECT_EQ(slurp(program), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(program.c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    // the installer copy sits in "{product}-{version}-updater-XXXXXX"; no staging file is left
    int folders = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name == "kelvo-ide") continue;
        ASSERT_EQ(name.rfind("Kelvo IDE-1.2.0-updater-", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::string("Kelvo IDE-1.2.0-updater-").size() + 6);
        EXPECT_EQ(slurp(e.path() / "Kelvo IDE-1.2.0-installer"), bytes);
        ++folders;
    }
    EXPECT_EQ(folders, 1);
    fs::remove_all(dir);
}

TEST(SelfUpdate, RefusesWhatIsNoProgramAndFailsBeforeStoppingAnything) {
    fs::path dir = fresh_dir("refuse");
    bool hook_ran = false;
    platform::SelfUpdate plan{"Kelvo IDE", "1.2.0", dir / "kelvo-ide", {}, dir};
    for (std::string bytes : {std::string("MZ windows installer"), std::string("PK\x03\x04zip"), std::string("\x7f")}) {
        auto s = platform::install_program_update(bytes, plan, [&] { hook_ran = true; }, false);
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error(), "invalid updater binary format");
    }
    EXPECT_TRUE(fs::is_empty(dir));
    // a program folder that cannot take the new file: the error names the path, nothing is stopped
    plan.program = dir / "missing" / "kelvo-ide";
    auto s = platform::install_program_update(slurp("/bin/true"), plan, [&] { hook_ran = true; }, false);
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find("No such file or directory (os error 2) at path \"" + (dir / "missing").string()),
              std::string::npos)
        << s.error();
    EXPECT_FALSE(hook_ran);
    fs::remove_all(dir);
}
