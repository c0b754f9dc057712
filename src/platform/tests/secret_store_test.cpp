// The chat key's protection: what lands in the file, what reads back, and what a broken form reads as.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "platform/secret_store.hpp"

namespace fs = std::filesystem;
using namespace kelvo::platform;

namespace {

// No Secret Service answers here, and nothing reaches the user's real keyring or home.
const bool kIsolated = [] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
    ::unsetenv("DISPLAY");
    // Runs during static initialization, before any test. The session bus address names a socket
    // that does not exist, so no Secret Service answers and nothing reaches the user's bus.
    return true;
}();

struct TempDir {
    TempDir() {
        char tmpl[] = "/tmp/kelvo-secret-XXXXXX";
        // Each test gets a fresh folder, removed with its contents at scope end.
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

const std::string kKey = "sk-or-v1-0123456789abcdef0123456789abcdef";

}  // namespace

TEST(SecretStore, KeyFileBoxRoundTripsAndHidesTheKey) {
    ASSERT_TRUE(kIsolated);
    TempDir dir;
    auto stored = protect_secret(kKey, dir.path);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(is_protected_secret(*stored));
    EXPECT_EQ(stored->find(kKey), std::string::npos);
    // A 16-character slice of the key must not show up either.
    EXPECT_EQ(stored->find("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(reveal_secret(*stored, dir.path), kKey);

    struct stat st;
    ASSERT_EQ(::stat((dir.path / "secret.key").c_str(), &st), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // the same key sealed twice gives two different texts (fresh nonce)
    auto again = seal_with_key_file(kKey, dir.path);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, *stored);
    EXPECT_EQ(reveal_secret(*again, dir.path), kKey);
}

TEST(SecretStore, StoredFormsThatCannotBeOpenedReadAsNoKey) {
    TempDir dir, other;
    auto stored = seal_with_key_file(kKey, dir.path);
    ASSERT_TRUE(stored);
    std::string flipped = *stored;
    // Toggles a character that lies before any '=' padding between two valid base64 letters. The
    // text still decodes, but the box no longer opens.
    flipped[flipped.size() - 3] = flipped[flipped.size() - 3] == 'A' ? 'B' : 'A';
    struct Case {
        std::string stored;
        fs::path dir;
        std::string expect;
    } cases[] = {
        {*stored, other.path, ""},                           // another user's key file
        {flipped, dir.path, ""},                             // damaged text
        {"kelvo-secret:box:", dir.path, ""},                 // empty box
        {"kelvo-secret:box:!!!not base64", dir.path, ""},    //
        {"kelvo-secret:keyring:00ff", dir.path, ""},         // no Secret Service answers
        {kKey, dir.path, kKey},                              // a plain key from an older file
        {"", dir.path, ""},
    };
    // The stored text is printed for whichever case fails.
    for (const auto& c : cases) EXPECT_EQ(reveal_secret(c.stored, c.dir), c.expect) << c.stored;
    // Revealing against a folder with no key file must not create one.
    EXPECT_FALSE(fs::exists(other.path / "secret.key")) << "reading must not make a key";
}

TEST(SecretStore, AForeignKeyFileIsNeverReplaced) {
    TempDir dir;
    { std::ofstream(dir.path / "secret.key") << "short"; }
    auto sealed = seal_with_key_file(kKey, dir.path);
    EXPECT_FALSE(sealed);
    std::ifstream in(dir.path / "secret.key");
    std::string body((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(body, "short");
    // An empty key stays empty even though the key file is unusable.
    EXPECT_EQ(protect_secret("", dir.path).value(), "");
}

TEST(SecretStore, FirstUseFromManyThreadsAgreesOnOneKey) {
    TempDir dir;
    std::vector<std::string> out(8);
    std::vector<std::thread> ts;
    for (size_t i = 0; i < out.size(); ++i)
        ts.emplace_back([&, i] { out[i] = seal_with_key_file(kKey + std::to_string(i), dir.path).value(); });
    for (auto& t : ts) t.join();
    for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(reveal_secret(out[i], dir.path), kKey + std::to_string(i));
    size_t files = 0;
    // Every entry whose name begins with "secret.key" is counted.
    for (auto& e : fs::directory_iterator(dir.path)) files += e.path().filename().string().rfind("secret.key", 0) == 0;
    EXPECT_EQ(files, 1u) << "no temporary key file is left behind";
}
