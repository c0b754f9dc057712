// An item the Trash cannot take is reported and stays where it was; it is never deleted for good.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fsops/files_desktop.hpp"
#include "files_test_support.hpp"

namespace fs = std::filesystem;
using namespace kelvo;
using kelvo::testing::slurp;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

namespace {

// The Trash folder would have to go below a plain file, so it cannot be made. GLib reads these
// once per process, so they are set before any test runs.
struct BrokenTrashHome {
    BrokenTrashHome() {
        spit(dir / "blocker", "a file where a folder should be");
        ::setenv("HOME", dir.path.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir / "blocker/data").c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvo-test-bus", 1);
        ::setenv("GIO_USE_VFS", "local", 1);
    }
    TempDir dir;
};

BrokenTrashHome& home() {
    static BrokenTrashHome h;
    return h;
}
const bool kReady = (home(), true);

}  // namespace

TEST(Trash, ARefusedItemStaysInPlace) {
    ASSERT_TRUE(kReady);
    const std::string f = home().dir / "notes.txt";
    spit(f, "still here");
    auto r = trash_item(f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("Couldn't move notes.txt to the Recycle Bin. It is still in place. ", 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), std::string("Couldn't move notes.txt to the Recycle Bin. It is still in place. ").size());
    EXPECT_EQ(slurp(f), "still here");
}
