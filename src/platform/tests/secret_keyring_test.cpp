// With a Secret Service answering, the key goes there and the file holds only an entry id.
// Runs its own private bus and keyring daemon under a throwaway home; skipped where the programs are
// missing. GLib picks the session bus once per process, so this binary holds this one test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/tests/private_bus.hpp"

namespace fs = std::filesystem;
using namespace kelvo::platform;

namespace {

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/kelvo-keyring-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

std::vector<std::string> environment(const TempDir& home) {
    return {"HOME=" + home.path.string(), "XDG_DATA_HOME=" + (home.path / "data").string(),
            "XDG_RUNTIME_DIR=" + (home.path / "run").string(), "XDG_CONFIG_HOME=" + (home.path / "config").string(),
            "PATH=/usr/bin:/bin"};
}

}  // namespace

TEST(SecretKeyring, TheKeyLivesInTheSecretServiceWhenOneAnswers) {
    auto keyring = find_on_path("gnome-keyring-daemon", "/usr/bin:/bin");
    if (!find_on_path("dbus-daemon", "/usr/bin:/bin") || !keyring) GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon here";
    TempDir home;
    fs::create_directories(home.path / "run");
    ::chmod((home.path / "run").c_str(), 0700);
    auto env = environment(home);

    auto bus = kelvo::testing::PrivateBus::start(env, home.path);
    ASSERT_TRUE(bus);
    const std::string address = bus->address;
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + address);

    // a login keyring unlocked with a throwaway password, run as this test's own child so it
    // ends with the test (the bus starts nothing by itself)
    auto daemon = spawn(ProcessSpec{*keyring, {"--foreground", "--components=secrets", "--unlock"}, env, std::nullopt},
                        StdioSpec{Stdio::Pipe, Stdio::Null, Stdio::Null});
    ASSERT_TRUE(daemon);
    struct StopDaemon {
        Child& child;
        ~StopDaemon() {
            child.kill_group();
            child.wait();
        }
    } stop{*daemon};
    ASSERT_EQ(::write(daemon->stdin_fd(), "test", 4), 4);
    daemon->close_stdin();
    ASSERT_TRUE(bus->wait_for_name("org.freedesktop.secrets"));

    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    for (const auto& e : env) ::putenv(::strdup(e.c_str()));
    const std::string key = "sk-or-v1-keyring-0123456789";
    auto stored = protect_secret(key, home.path / "config");
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->rfind("kelvo-secret:keyring:", 0), 0u) << "went to the Secret Service";
    EXPECT_EQ(stored->find(key), std::string::npos);
    EXPECT_FALSE(fs::exists(home.path / "config/secret.key")) << "no key file is needed";
    EXPECT_EQ(reveal_secret(*stored, home.path / "config"), key);

    forget_secret(*stored);
    EXPECT_EQ(reveal_secret(*stored, home.path / "config"), "") << "a removed entry reads as no key";
}
