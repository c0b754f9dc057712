// A Secret Service that never answers (a prompt nobody sees) must not hold a save: the key goes
// to the file box after a short wait, and later calls do not wait again. The stand-in service
// swallows every call on a private bus; GLib picks the session bus once per process, so this
// binary holds this one test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/process.hpp"
#include "platform/secret_store.hpp"
#include "platform/tests/private_bus.hpp"

namespace fs = std::filesystem;
using namespace kelvo::platform;
using Clock = std::chrono::steady_clock;

namespace {

GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
        g_object_unref(message);
        return nullptr;
    }
    return message;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

TEST(SecretStall, ASilentSecretServiceDoesNotHoldTheSave) {
    char tmpl[] = "/tmp/kelvo-stall-XXXXXX";
    fs::path home = ::mkdtemp(tmpl);
    struct Cleanup {
        fs::path home;
        ~Cleanup() { fs::remove_all(home); }
    } cleanup{home};
    auto bus = kelvo::testing::PrivateBus::start({"HOME=" + home.string(), "PATH=/usr/bin:/bin"}, home);
    if (!bus) GTEST_SKIP() << "no dbus-daemon here";
    const std::string address = bus->address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    ::unsetenv("DISPLAY");

    GDBusConnection* silent = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(silent, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(silent, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);
    g_dbus_connection_add_filter(silent, swallow_calls, nullptr, nullptr);

    const std::string key = "sk-or-v1-stalled-0123";
    auto t0 = Clock::now();
    auto stored = protect_secret(key, home);
    double first = seconds_since(t0);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(stored->rfind("kelvo-secret:box:", 0), 0u);
    EXPECT_LT(first, 6.0);
    EXPECT_EQ(reveal_secret(*stored, home), key);

    t0 = Clock::now();
    EXPECT_TRUE(protect_secret(key, home));
    EXPECT_EQ(reveal_secret("kelvo-secret:keyring:0011", home), "");
    EXPECT_LT(seconds_since(t0), 1.0) << "the silent service is not asked again";
    g_object_unref(silent);
}
