// Writing, creating and renaming: what lands on disk, the error texts, and that nothing the
// caller did not name is ever replaced or half-written.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "fsops/files_change.hpp"
#include "files_test_support.hpp"

namespace fs = std::filesystem;
using namespace kelvo;
using kelvo::testing::slurp;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

namespace {

// Returns the names of the entries directly inside dir, without recursing. They are sorted so that
// the result can be compared with a fixed expected vector whatever order the directory iterator
// yields. A missing folder makes directory_iterator throw.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Reads the permission bits, including setuid, setgid and sticky, and masks off the file-type
// bits. lstat looks at a link itself rather than at its target. If lstat fails the result is 0, so
// a missing file never equals a real mode such as 0640.
mode_t mode_of(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

TEST(Writing, CreatesFoldersAndReplacesWholeKeepingWhatTheFileIs) {
    TempDir t;
    const std::string deep = t / "a/b/c.txt";
    // Neither a nor a/b exists yet, so write_file has to create both parent folders. The CRLF pair
    // must come back byte for byte.
    ASSERT_TRUE(write_file(deep, "one\r\nline"));
    EXPECT_EQ(slurp(deep), "one\r\nline");

    // rights survive the replacement, and no temporary file stays behind
    ::chmod(deep.c_str(), 0640);
    // The file was set to 0640 above. After this second write it must still have that mode, and
    // the folder must hold only c.txt, with no leftover file under another name.
    ASSERT_TRUE(write_file(deep, "two"));
    EXPECT_EQ(slurp(deep), "two");
    EXPECT_EQ(mode_of(deep), 0640u);
    EXPECT_EQ(names_in(t.path / "a/b"), std::vector<std::string>{"c.txt"});

    // a link stays a link and its target gets the text; a hard link keeps sharing the bytes
    spit(t / "target.txt", "old");
    fs::create_symlink(t / "target.txt", t / "link.txt");
    // Writing by the link's name must change the target and leave the link in place, rather than
    // putting a regular file over the link.
    ASSERT_TRUE(write_file(t / "link.txt", "through the link"));
    EXPECT_TRUE(fs::is_symlink(t / "link.txt"));
    EXPECT_EQ(slurp(t / "target.txt"), "through the link");
    fs::create_hard_link(t / "target.txt", t / "hard.txt");
    // hard.txt and target.txt are one inode. The new text shows through target.txt only if that
    // inode was written in place, not if a new file was put under hard.txt's name.
    ASSERT_TRUE(write_file(t / "hard.txt", "shared"));
    EXPECT_EQ(slurp(t / "target.txt"), "shared");

    // The error text is the path, the OS message, and the errno number in parentheses.
    EXPECT_EQ(write_file(t / "a", "x").error(), t / "a" + ": Is a directory (os error 21)");
    spit(t / "plain", "p");
    // rfind(prefix, 0) == 0 is a starts-with test. plain is a regular file, so plain/sub cannot be
    // made, and the error must name plain/sub. Only that prefix is checked.
    EXPECT_EQ(write_file(t / "plain/sub/x.txt", "x").error().rfind(t / "plain/sub" + ": ", 0), 0u);
}

TEST(Writing, AFailedWriteLeavesTheOldFileWhole) {
    TempDir t;
    const std::string f = t / "keep.txt";
    spit(f, "the old text");
    // the file-size limit makes the write fail part way, like a full disk would
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    // The soft file-size limit becomes 4096 bytes. The hard limit is kept so that the saved
    // old_limit can be put back afterwards.
    struct rlimit small = {4096, old_limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Both 100000-byte writes pass the 4096-byte limit and fail part way. SIGXFSZ is ignored above
    // so that the write fails with EFBIG instead of the signal ending the test process.
    auto r = write_file(f, std::string(100000, 'x'));
    auto created = write_file(t / "new.txt", std::string(100000, 'y'));
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    // The assertions come only after the limit is restored, so a failed ASSERT cannot leave the
    // small limit in force for later tests.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f + ": File too large (os error 27)");
    EXPECT_EQ(slurp(f), "the old text");
    EXPECT_FALSE(created);
    // Neither the refused overwrite nor the refused new file may leave anything behind.
    EXPECT_EQ(names_in(t.path), std::vector<std::string>{"keep.txt"}) << "no half file, no temporary file";
}

// As root every file is writable, so the check runs as an ordinary user in a child process.
TEST(Writing, AReadOnlyFileIsNotReplacedBehindItsBack) {
    TempDir t;
    const std::string f = t / "locked.txt";
    spit(f, "read only");
    ::chmod(f.c_str(), 0444);
    // The check passes only if the write fails, with exactly this message, and the file still
    // holds its old text.
    auto check = [&] {
        auto r = write_file(f, "changed");
        return !r && r.error() == f + ": Permission denied (os error 13)" && slurp(f) == "read only";
    };
    // An ordinary user is already refused by mode 0444, so the check can run in this process.
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    // The folder and the file both go to uid and gid 65534. After the drop, that user may write in
    // the folder, so only the file's 0444 mode stands in the way.
    ASSERT_EQ(::chown(t.path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
    // The drop happens in a child so that the test process keeps its root rights.
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group must be changed first, because once the uid is no longer root, setgid would be
        // refused.
        bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped && check() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Exit code 0 means the drop worked and every part of check() held.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Creating, NewItemsAndExistingOnes) {
    TempDir t;
    // The missing folders x and y are created on the way. The new file must be empty.
    ASSERT_TRUE(create_item(t / "x/y/new.txt", false));
    EXPECT_TRUE(fs::is_regular_file(t / "x/y/new.txt"));
    EXPECT_EQ(fs::file_size(t / "x/y/new.txt"), 0u);
    ASSERT_TRUE(create_item(t / "d/e", true));
    EXPECT_TRUE(fs::is_directory(t / "d/e"));

    spit(t / "full.txt", "keep me");
    fs::create_symlink(t / "nowhere", t / "dangling");
    struct Case {
        std::string path;
        bool is_dir;
    } taken[] = {{t / "d", true}, {t / "d", false}, {t / "full.txt", false}, {t / "full.txt", true},
                 {t / "dangling", false}};
    // Each name is refused whatever kind is asked for, file or folder. The dangling link counts as
    // taken even though its target does not exist.
    for (const auto& c : taken) EXPECT_EQ(create_item(c.path, c.is_dir).error(), c.path + " already exists");
    // The refusal must not truncate or rewrite the existing file.
    EXPECT_EQ(slurp(t / "full.txt"), "keep me");
}

TEST(Renaming, RenamesMovesAndRefusesToReplace) {
    TempDir t;
    spit(t / "readme.md", "r");
    // Only the case of the name changes. On a case-sensitive filesystem this is an ordinary
    // rename.
    ASSERT_TRUE(rename_item(t / "readme.md", t / "README.md"));
    EXPECT_EQ(slurp(t / "README.md"), "r");

    fs::create_directory(t / "other");
    ASSERT_TRUE(rename_item(t / "README.md", t / "other/moved.md"));
    EXPECT_EQ(slurp(t / "other/moved.md"), "r");
    // A folder rename carries its contents along, as the next check shows.
    ASSERT_TRUE(rename_item(t / "other", t / "folder"));
    EXPECT_TRUE(fs::exists(t / "folder/moved.md"));

    spit(t / "a.txt", "a");
    spit(t / "b.txt", "b");
    spit(t / "B.TXT", "B");
    fs::create_symlink(t / "nowhere", t / "dangling");
    struct Case {
        std::string from, to, error;
    } refused[] = {
        {t / "a.txt", t / "b.txt", t / "b.txt" + " already exists"},
        {t / "a.txt", t / "a.txt", t / "a.txt" + " already exists"},
        {t / "b.txt", t / "B.TXT", t / "B.TXT" + " already exists"},  // two entries, not a case change
        {t / "a.txt", t / "folder", t / "folder" + " already exists"},
        {t / "a.txt", t / "dangling", t / "dangling" + " already exists"},
        {t / "gone.txt", t / "new.txt", t / "gone.txt" + ": No such file or directory (os error 2)"},
    };
    // Every refusal must carry exactly the expected text. Renaming onto itself is refused like any
    // taken name, and a missing source is reported by the source path.
    for (const auto& c : refused) EXPECT_EQ(rename_item(c.from, c.to).error(), c.error) << c.from << " -> " << c.to;
    // After all the refusals, no source or target has been changed or removed.
    EXPECT_EQ(slurp(t / "a.txt"), "a");
    EXPECT_EQ(slurp(t / "b.txt"), "b");
    EXPECT_TRUE(fs::is_symlink(t / "dangling"));
}

TEST(Renaming, ManyRacingForOneNameNeverReplace) {
    // The same race runs against both rename forms.
    for (auto rename_fn : {&rename_item, &rename_reserving_name}) {
        TempDir t;
        constexpr int kRacers = 16;
        for (int i = 0; i < kRacers; ++i) {
            // Odd indices are folders and even ones are files, so both kinds compete for the name.
            if (i % 2) fs::create_directory(t / ("src" + std::to_string(i)));
            else spit(t / ("src" + std::to_string(i)), std::to_string(i));
        }
        std::atomic<int> won{0}, refused{0};
        std::vector<std::thread> ts;
        for (int i = 0; i < kRacers; ++i)
            ts.emplace_back([&, i] {
                // All 16 threads start at nearly the same time and race for the one name target.
                auto r = rename_fn(t / ("src" + std::to_string(i)), t / "target");
                if (r) ++won;
                else if (r.error() == t / "target" + " already exists") ++refused;
            });
        for (auto& th : ts) th.join();
        // A refusal is counted only when its text matches exactly. Any other error leaves refused
        // short of 15.
        EXPECT_EQ(won.load(), 1);
        EXPECT_EQ(refused.load(), kRacers - 1);
        // Sixteen names remain: the 15 losing sources plus target. No item was replaced or lost.
        EXPECT_EQ(names_in(t.path).size(), static_cast<size_t>(kRacers)) << "every item is still there";
    }
}

TEST(Renaming, TheReservingFormMovesFilesAndFolders) {
    TempDir t;
    spit(t / "f", "f");
    fs::create_directories(t / "d/inner");
    ASSERT_TRUE(rename_reserving_name(t / "f", t / "g"));
    ASSERT_TRUE(rename_reserving_name(t / "d", t / "e"));
    EXPECT_EQ(names_in(t.path), (std::vector<std::string>{"e", "g"}));
    EXPECT_TRUE(fs::is_directory(t / "e/inner"));
    // g cannot take the name of the existing folder e.
    EXPECT_EQ(rename_reserving_name(t / "g", t / "e").error(), t / "e" + " already exists");
    // a folder cannot go inside itself; the reserved name is given back
    EXPECT_FALSE(rename_reserving_name(t / "e", t / "e/inner/x"));
    // Moving e into its own subfolder fails, and no x is left inside.
    EXPECT_FALSE(fs::exists(t / "e/inner/x"));
}
