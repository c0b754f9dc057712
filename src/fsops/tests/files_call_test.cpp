// The headless runner end to end: file and settings commands through the real kelvo-call
// binary, started with an argument vector and a throwaway home.
#include <gtest/gtest.h>

#include "main/tests/kelvo_call_run.hpp"
#include "files_test_support.hpp"

namespace fs = std::filesystem;
using kelvo::testing::slurp;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

namespace {

using Run = kelvo::testing::CallRun;

// The binary gets only these variables: home, config and data inside the temp folder, a fixed
// PATH, and a session bus that cannot be reached.
Run kelvo_call(const TempDir& home, std::vector<std::string> args) {
    return kelvo::testing::run_kelvo_call(KELVO_CALL_PATH, std::move(args),
                                          {"HOME=" + home.path.string(), "XDG_CONFIG_HOME=" + home / "config",
                                           "XDG_DATA_HOME=" + home / "data", "PATH=/usr/bin:/bin",
                                           "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/kelvo-test-bus"});
}

}  // namespace

// Each command prints one line in order, and write and delete print null. The name with spaces and
// '&' tests path handling, and delete moves the file into the trash under XDG_DATA_HOME.
TEST(KelvoCall, FileCommandsInOneRun) {
    TempDir home;
    fs::create_directories(home / "proj/.git");
    const std::string f = home / "proj/a & b.txt";
    auto r = kelvo_call(home, {"fs_write", R"({"path":")" + f + R"(","content":"x\u00e9"})", "fs_read",
                               R"({"path":")" + f + R"("})", "fs_list", R"({"path":")" + home / "proj" + R"("})",
                               "fs_delete", R"({"path":")" + f + R"("})"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[0], "null");
    // "xé" is three bytes in UTF-8, hence size 3.
    EXPECT_EQ(r.lines[1], R"({"content":"xé","binary":false,"size":3})");
    EXPECT_EQ(r.lines[2], R"([{"name":"a & b.txt","path":")" + f + R"(","is_dir":false,"is_symlink":false,"size":3}])");
    EXPECT_EQ(r.lines[3], "null");
    EXPECT_TRUE(fs::exists(home / "data/Trash/files/a & b.txt"));
    EXPECT_FALSE(fs::exists(f));

    auto bad = kelvo_call(home, {"fs_read", "{}"});
    // A failing command exits with 1 and gives its error text.
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.err, "invalid args `path` for command `fs_read`: command fs_read missing required key path");
    auto big = home / "big.bin";
    spit(big, "");
    // truncate grows the empty file to this size without writing data, so the size refusal is
    // cheap to test.
    ASSERT_EQ(::truncate(big.c_str(), 25165825), 0);
    auto refused = kelvo_call(home, {"fs_read", R"({"path":")" + big + R"("})"});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, big + " is larger than 24 MB");
}

// The key comes back through settings_load, yet neither it nor part of it appears in
// settings.json, so it is kept outside that file.
TEST(KelvoCall, SettingsRoundTripKeepsTheKeyOutOfTheFile) {
    TempDir home;
    const std::string key = "sk-or-v1-aaaabbbbccccdddd";
    auto r = kelvo_call(home, {"settings_save", R"({"settings":{"openrouter_api_key":")" + key + R"(","theme":"light"}})",
                               "settings_load"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_NE(r.lines[1].find(R"("openrouter_api_key":")" + key + "\""), std::string::npos);
    EXPECT_NE(r.lines[1].find(R"("theme":"light")"), std::string::npos);
    std::string file = slurp(home / "config/dev.kelvoide.ide/settings.json");
    EXPECT_NE(file.find("\"theme\": \"light\""), std::string::npos);
    EXPECT_EQ(file.find(key), std::string::npos);
    EXPECT_EQ(file.find("aaaabbbb"), std::string::npos);
}
