// Reveal through the file manager's D-Bus interface: a stand-in file manager on a private bus
// records what it was asked to show. GLib picks the session bus once per process, so this
// binary holds this one test.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "fsops/files_desktop.hpp"
#include "platform/tests/private_bus.hpp"
#include "files_test_support.hpp"

using namespace kelvo;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

namespace {

// Introspection data for the one method the double serves: ShowItems, which takes an array of URIs
// and a startup string.
const char* kInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup" direction="in"/></method>
</interface></node>)";

// State shared by the service thread and the test thread. shown is guarded by lock. ready becomes
// true only once loop exists, and the test thread uses loop to stop the service.
struct FileManager {
    std::mutex lock;
    std::vector<std::string> shown;
    std::atomic<bool> ready{false};
    GMainLoop* loop = nullptr;
};

// Records every URI of a ShowItems call and answers every method with an empty reply, so the
// caller is not left waiting. "&s" borrows each string, and push_back copies it before the
// iterator is freed.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer data) {
    auto* fm = static_cast<FileManager*>(data);
    if (std::string(method) == "ShowItems") {
        GVariantIter* it = nullptr;
        const gchar* startup = nullptr;
        g_variant_get(params, "(as&s)", &it, &startup);
        const gchar* uri = nullptr;
        std::lock_guard<std::mutex> g(fm->lock);
        while (g_variant_iter_next(it, "&s", &uri)) fm->shown.push_back(uri);
        g_variant_iter_free(it);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

TEST(RevealOnTheBus, AsksTheFileManagerToShowTheItem) {
    TempDir home;
    auto bus = kelvo::testing::PrivateBus::start({"HOME=" + home.path.string(), "PATH=/usr/bin:/bin"}, home.path);
    // Without a dbus-daemon the test is skipped rather than failed.
    if (!bus) GTEST_SKIP() << "no dbus-daemon here";
    // The address is copied so that the service thread can use it. The session bus variable is set
    // before reveal_item makes GLib pick its bus.
    const std::string address = bus->address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

    FileManager fm;
    std::thread service([&] {
        // A fresh context is made thread-default so that this connection's calls are dispatched by
        // this thread's own loop.
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        GError* error = nullptr;
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
        GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        g_dbus_connection_register_object(conn, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, &fm,
                                          nullptr, nullptr);
        // Taking the well-known name is what routes ShowItems calls to this connection. The reply
        // itself is discarded.
        GVariant* owned = g_dbus_connection_call_sync(
            conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            nullptr);
        if (owned) g_variant_unref(owned);
        fm.loop = g_main_loop_new(ctx, FALSE);
        // ready is set only after loop exists, so the test thread never quits a null loop.
        fm.ready = true;
        g_main_loop_run(fm.loop);
        g_main_loop_unref(fm.loop);
        g_dbus_node_info_unref(node);
        g_object_unref(conn);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    });
    while (!fm.ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    const std::string item = home / "a b#c.txt";
    spit(item, "");
    // The service is still running at this point, so the call can be answered.
    EXPECT_TRUE(reveal_item(item));
    g_main_loop_quit(fm.loop);
    service.join();
    std::lock_guard<std::mutex> g(fm.lock);
    ASSERT_EQ(fm.shown.size(), 1u);
    // The space and the # are percent-encoded in the file URI.
    EXPECT_EQ(fm.shown[0], "file://" + home.path.string() + "/a%20b%23c.txt");
}
