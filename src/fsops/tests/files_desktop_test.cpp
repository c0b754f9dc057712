// Trash, reveal and the default handler, all inside a throwaway home: the Trash folder, the
// handler programs and the desktop's lists live under it, never under the real one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "fsops/files_desktop.hpp"
#include "files_test_support.hpp"

namespace fs = std::filesystem;
using namespace kelvo;
using kelvo::testing::slurp;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

namespace {

// GLib reads these once per process, so they are set before any test runs.
struct Home {
    // HOME and the XDG folders are pointed into the temporary home. The session bus address leads
    // nowhere, and DISPLAY is removed, so nothing reaches the real desktop.
    Home() {
        ::setenv("HOME", dir.path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir / "system-data").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (dir / "system-config").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
        ::setenv("GIO_USE_VFS", "local", 1);
        ::unsetenv("DISPLAY");
        // Desktop entries are looked up under data/applications, and mimeapps.list under config.
        fs::create_directories(dir / "data/applications");
        fs::create_directories(dir / "config");
        // two handlers that only write down what they were given
        for (const char* kind : {"browser", "files"}) {
            std::string script = dir / (std::string("handler-") + kind);
            // The script writes its first argument to "<script>.out" with no trailing newline, so
            // the test can compare it exactly.
            spit(script, "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.out\"\n");
            ::chmod(script.c_str(), 0755);
            // %u hands over one URI as a single argument. The browser entry claims http and https,
            // and the files entry claims folders.
            spit(dir / (std::string("data/applications/kelvo-test-") + kind + ".desktop"),
                 "[Desktop Entry]\nType=Application\nName=Test " + std::string(kind) + "\nExec=" + script +
                     " %u\nMimeType=" + (std::string(kind) == "browser" ? "x-scheme-handler/https;x-scheme-handler/http;"
                                                                         : "inode/directory;") +
                     "\n");
        }
        // This list makes the two test entries the default handlers for their types.
        spit(dir / "config/mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=kelvo-test-browser.desktop\n"
             "x-scheme-handler/http=kelvo-test-browser.desktop\ninode/directory=kelvo-test-files.desktop\n");
    }
    TempDir dir;
};

// A function-local static, so the home is built once, on the first call.
Home& home() {
    static Home h;
    return h;
}
// Calling home() while namespace statics are initialised sets the environment before main, and so
// before any test touches GLib.
const bool kHomeReady = (home(), true);

// What a handler was started with, once it has run.
std::string handed_to(const std::string& kind) {
    // Polls for the output file for at most 100 times 50 ms, about five seconds. It then waits
    // another 50 ms so that the writer has finished. The file is removed so that the next call
    // sees only a fresh answer. If no file ever appears, the result is empty.
    std::string out = home().dir / ("handler-" + kind + ".out");
    for (int i = 0; i < 100 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::string got = slurp(out);
    fs::remove(out);
    return got;
}

}  // namespace

TEST(Trash, MovesItemsIntoTheHomeTrash) {
    ASSERT_TRUE(kHomeReady);
    const auto& h = home().dir;
    fs::create_directories(h / "proj/folder/inner");
    spit(h / "proj/notes.txt", "n");
    fs::create_symlink(h / "proj/missing", h / "proj/dangling");
    for (const char* name : {"notes.txt", "folder", "dangling"}) {
        // symlink_status is used so that a dangling link also counts as present or absent.
        ASSERT_TRUE(trash_item(h / (std::string("proj/") + name))) << name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(h / (std::string("proj/") + name)))) << name;
        EXPECT_TRUE(fs::exists(fs::symlink_status(h / (std::string("data/Trash/files/") + name)))) << name;
        // Each trashed item gets a matching .trashinfo file.
        EXPECT_TRUE(fs::exists(h / (std::string("data/Trash/info/") + name + ".trashinfo"))) << name;
    }
    EXPECT_TRUE(fs::is_symlink(h / "data/Trash/files/dangling")) << "the link itself, not its target";
    EXPECT_TRUE(fs::is_directory(h / "data/Trash/files/folder/inner"));
    // The item is already gone, so a second trash is refused.
    EXPECT_EQ(trash_item(h / "proj/notes.txt").error(), h / "proj/notes.txt" + " does not exist");
    // An empty path gives the message with nothing in front of it.
    EXPECT_EQ(trash_item("").error(), " does not exist");
}

TEST(OpenExternal, OnlyWebLinksAndFiles) {
    // Only the exact lower-case web schemes and file paths pass. Upper- or mixed-case schemes,
    // leading spaces, file URLs and other schemes are all refused.
    for (const char* bad : {"HTTPS://example.com", "Http://x", "C:/x", "ftp://x", "", "javascript:alert(1)",
                            "file:///etc/passwd", "~/x", " https://x"})
        EXPECT_EQ(open_target(bad).error(), "only web links and files can be opened") << bad;
}

TEST(OpenExternal, HandsTheLinkWholeToTheDefaultHandler) {
    ASSERT_TRUE(kHomeReady);
    // The link holds shell metacharacters, so handing it to a shell would split it or run $(touch
    // x).
    const std::string link = "https://example.com/search?q=a&b=$(touch x)|c^d;e'f\"g";
    ASSERT_TRUE(open_target(link)) << "started";
    EXPECT_EQ(handed_to("browser"), link);
    // No x in the current folder shows that the command substitution never ran.
    EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
}

TEST(Reveal, WithoutAFileManagerOpensTheParentFolder) {
    ASSERT_TRUE(kHomeReady);
    const auto& h = home().dir;
    fs::create_directories(h / "shown dir");
    spit(h / "shown dir/item.txt", "");
    ASSERT_TRUE(reveal_item(h / "shown dir/item.txt"));
    // With no file manager on the bus, the parent folder is opened. It is given as a plain local
    // path with its space kept.
    EXPECT_EQ(handed_to("files"), h.path.string() + "/shown dir") << "its folder, as a local path";
    // A relative path is refused.
    EXPECT_FALSE(reveal_item("relative/path"));
}
