/*
 * Passes trash, reveal and open requests to the desktop through GIO and the session bus.
 * reveal_item and open_target run their desktop calls through run_bounded. run_bounded starts a
 * detached thread and waits for it up to kDesktopWait; an answer that arrives later is dropped,
 * and only a failure is printed to stderr. trash_item calls g_file_trash directly and turns any
 * failure into a Recycle Bin sentence. take_message frees every GError it receives.
 */
#include "fsops/files_desktop.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "fsops/core/path_text.hpp"
#include "main/panic.hpp"
#include "platform/session_bus.hpp"

namespace kelvo {
namespace {

// The call may wait this long for the desktop to answer; past it the work goes on in the
// background and the call answers success, so the window is never held by an outside program.
constexpr auto kDesktopWait = std::chrono::milliseconds(2500);
// This is longer than kDesktopWait, so an abandoned worker thread may stay blocked on the bus call
// for up to this long.
constexpr int kDbusTimeoutMs = 10000;

// Takes ownership of the error and frees it; a null error gives "".
std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "";
    if (error) g_error_free(error);
    return text;
}

// For text that is all whitespace, the first erase empties the string, and npos + 1 wraps to 0, so
// the second erase does nothing.
std::string trim(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    s.erase(s.find_last_not_of(ws) + 1);
    return s;
}

Status run_bounded(std::function<Status()> work) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        std::optional<Status> result;
        bool abandoned = false;
    };
    // The shared_ptr keeps the state alive for the detached thread after the caller has already
    // returned.
    auto shared = std::make_shared<Shared>();
    std::thread([shared, work = std::move(work)] {
        guarded([&] {
            Status r = work();
            std::lock_guard<std::mutex> g(shared->lock);
            // nobody waits for the answer any more: leave a trace of a failure at least
            if (!r && shared->abandoned) std::fprintf(stderr, "[desktop] %s\n", r.error().c_str());
            shared->result = std::move(r);
            shared->done.notify_all();
        });
    }).detach();
    std::unique_lock<std::mutex> g(shared->lock);
    // The predicate covers spurious wakeups and a result stored before the wait begins.
    if (shared->done.wait_for(g, kDesktopWait, [&] { return shared->result.has_value(); })) return *shared->result;
    shared->abandoned = true;
    // A timeout is reported as success while the work goes on in the background.
    return ok();
}

Result<std::string> file_uri(const std::string& path) {
    GError* error = nullptr;
    // g_filename_to_uri fails for a relative path, and the GLib message becomes the error.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return err(take_message(error));
    std::string out(uri);
    g_free(uri);
    return out;
}

Status launch_default(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return err(take_message(error));
    return ok();
}

bool show_in_file_manager(const std::string& uri) {
    // Returning false here makes reveal_item fall back to opening the folder.
    if (!platform::session_bus_configured()) return false;
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        take_message(error);
        return false;
    }
    GVariantBuilder items;
    // The array holds the single URI, and g_variant_new consumes the builder together with an
    // empty second string.
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&items, "s", uri.c_str());
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kDbusTimeoutMs, nullptr,
        &error);
    // The bus reference from g_bus_get_sync is released whether or not the call succeeded.
    g_object_unref(bus);
    if (!reply) {
        take_message(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

Status trash_item(const std::string& path) {
    struct stat st;
    // lstat makes a dangling link count as present, so the link itself goes to the Trash.
    if (path.empty() || ::lstat(path.c_str(), &st) != 0) return err(path + " does not exist");
    std::string name = last_name(path).value_or(path);
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    gboolean moved = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (moved) return ok();
    // The Trash answers for the Recycle Bin here, so the user reads the same sentence: a refusal
    // (no trash for that place) is "can't take it"; any other failure carries the system's reason.
    bool refused = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
    // The message is trimmed so that a message of only whitespace falls back to the fixed
    // sentence.
    std::string detail = trim(take_message(error));
    if (refused || detail.empty()) detail = "The Recycle Bin can't take it.";
    return err("Couldn't move " + name + " to the Recycle Bin. It is still in place. " + detail);
}

Status reveal_item(const std::string& path) {
    auto uri = file_uri(path);
    if (!uri) return err(uri.error());
    std::string parent = parent_text(path);
    return run_bounded([uri = *uri, parent] {
        if (show_in_file_manager(uri)) return ok();
        // file_uri has already refused relative paths, so an empty parent means the path was "/",
        // and the root folder is opened.
        auto folder = file_uri(parent.empty() ? "/" : parent);
        if (!folder) return Status(err(folder.error()));
        return launch_default(*folder);
    });
}

Status open_target(const std::string& target) {
    bool web = target.rfind("https://", 0) == 0 || target.rfind("http://", 0) == 0;
    if (!web && target.rfind("/", 0) != 0) return err("only web links and files can be opened");
    std::string uri = target;
    if (!web) {
        auto u = file_uri(target);
        if (!u) return err(u.error());
        uri = *u;
    }
    return run_bounded([uri] { return launch_default(uri); });
}

}  // namespace kelvo
