// Path text, folder listings and file reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <future>

#include "fsops/core/path_text.hpp"
#include "fsops/files_lower.hpp"
#include "fsops/files_read.hpp"
#include "files_test_support.hpp"

namespace fs = std::filesystem;
using namespace kelvo;
using kelvo::testing::slurp;
using kelvo::testing::spit;
using kelvo::testing::TempDir;

TEST(PathText, LexicalCleaning) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"/a/./b//c/", "/a/b/c"}, {"/a/../b", "/a/../b"}, {"./a/./b", "./a/b"}, {"a/.", "a"},
        {"/", "/"},               {"//x///", "/x"},       {".", "."},             {"", ""},
        {"a\\b/c", "a\\b/c"},     {"/./a", "/a"},
    };
    // Cleaning drops "." parts and repeated or trailing slashes, but keeps "..". A backslash is an
    // ordinary character, the root stays "/", and an empty string stays empty.
    for (const auto& c : cases) EXPECT_EQ(lexically_clean(c.in), c.out) << c.in;
}

TEST(PathText, ResolveNormalisesFoldersAndKeepsWrittenNames) {
    TempDir t;
    fs::create_directories(t / "proj/sub");
    // link points at proj, to show that a folder reached through a link resolves to its canonical
    // path.
    fs::create_symlink(t / "proj", t / "link");
    const std::string p = t / "proj";
    struct Case {
        std::string in, path, name;
        bool is_dir;
    } cases[] = {
        {p + "/", p, "proj", true},
        {p + "/./sub/..", p, "proj", true},  // the canonical spelling, the last name of it
        {t / "link", p, "link", true},
        {t / "link/missing.txt", p + "/missing.txt", "missing.txt", false},
        {t / "proj//new\\name.txt", p + "/new\\name.txt", "new\\name.txt", false},
        {"/nonexistent-kelvo/a/./b//c/", "/nonexistent-kelvo/a/b/c", "c", false},
        {"/nonexistent-kelvo/a/../b", "/nonexistent-kelvo/a/../b", "b", false},
        {"/", "/", "/", true},
        {"notes.txt", "notes.txt", "notes.txt", false},
        {"", "", "", false},
    };
    // Existing paths resolve to their canonical form, but the name is the last part as written,
    // such as link. A missing file under an existing folder keeps its name on the canonical
    // folder. Wholly missing paths are only cleaned lexically, so ".." stays. Relative names pass
    // unchanged, and "/" is a folder named "/".
    for (const auto& c : cases) {
        auto r = resolve_path(c.in);
        EXPECT_EQ(r.path, c.path) << c.in;
        EXPECT_EQ(r.name, c.name) << c.in;
        EXPECT_EQ(r.is_dir, c.is_dir) << c.in;
    }
    // The JSON fields come in the order path, name, is_dir.
    EXPECT_EQ(to_json(resolve_path("/")).dump(), R"({"path":"/","name":"/","is_dir":true})");
}

TEST(Lowering, FullUnicodeMapping) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ReadMe.MD", "readme.md"},
        {"ÄRGER", "ärger"},
        {"ΟΔΟΣ", "οδος"},        // final sigma at the end of a word
        {"ΣΑ", "σα"},            // but not at its start
        {"Σ", "σ"},
        {"\xC4\xB0", "i\xCC\x87"},  // capital I with dot above
        {"A\xFFZ", "a\xFFz"},       // an invalid byte stays
    };
    for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(Listing, FoldersFirstThenLowerCasedNamesWithoutGit) {
    TempDir t;
    for (const char* d : {"b", "A", ".git", ".github", "Ärger"}) fs::create_directory(t / d);
    for (const char* f : {"c.txt", "B.md", ".GIT", "zeta", "ab", "a"}) spit(t / f, "12345");
    auto r = list_folder(t.path.string());
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> names;
    for (const auto& e : *r) names.push_back(e.name);
    // Folders come first, then files. Each group is ordered by lower-cased bytes, so "." comes
    // before letters and "ärger" (0xC3) comes after "b". The .git folder is left out, but the .git
    // file and the .github folder are kept.
    EXPECT_EQ(names, (std::vector<std::string>{".github", "A", "b", "Ärger", ".GIT", "a", "ab", "B.md", "c.txt", "zeta"}));
    // size 5 is the length of "12345".
    EXPECT_EQ(to_json(r->back()).dump(),
              R"({"name":"zeta","path":")" + (t / "zeta") + R"(","is_dir":false,"is_symlink":false,"size":5})");

    // a trailing slash is not doubled; the argument is not normalised
    auto again = list_folder(t.path.string() + "/./");
    ASSERT_TRUE(again);
    // The entry path is the argument as given plus "/" plus the name.
    EXPECT_EQ(again->front().path, t.path.string() + "/./.github");
}

TEST(Listing, LinksAreMarkedAndNotFollowedForSize) {
    TempDir t;
    fs::create_directory(t / "dir");
    spit(t / "file", "x");
    fs::create_symlink(t / "dir", t / "to-dir");
    fs::create_symlink(t / "file", t / "to-file");
    fs::create_symlink(t / "missing", t / "dangling");
    auto r = list_folder(t.path.string());
    ASSERT_TRUE(r);
    std::map<std::string, DirEntry> by;
    for (const auto& e : *r) by[e.name] = e;
    // is_dir follows the link to find the kind, while is_symlink reports the link itself.
    EXPECT_TRUE(by["to-dir"].is_dir && by["to-dir"].is_symlink);
    EXPECT_TRUE(!by["to-file"].is_dir && by["to-file"].is_symlink);
    EXPECT_TRUE(!by["dangling"].is_dir && by["dangling"].is_symlink);
    // A dangling link's size is its own size, which is the length of its target path.
    EXPECT_EQ(by["dangling"].size, (t / "missing").size()) << "the link's own size";
    // A link to a folder sorts with the folders, so dir and to-dir come first.
    EXPECT_EQ(r->at(0).name, "dir");
    EXPECT_EQ(r->at(1).name, "to-dir");
}

TEST(Listing, ErrorsNameThePathAsSent) {
    TempDir t;
    spit(t / "f", "");
    fs::create_directory(t / "empty");
    // An empty folder is an empty list, not an error.
    EXPECT_EQ(list_folder(t / "empty")->size(), 0u);
    EXPECT_EQ(list_folder(t / "nope").error(), t / "nope" + ": No such file or directory (os error 2)");
    EXPECT_EQ(list_folder(t / "f").error(), t / "f" + ": Not a directory (os error 20)");
}

TEST(Reading, TextBinaryAndLimits) {
    TempDir t;
    // The NUL comes after the first 8192 bytes, and the file must still read as text.
    std::string late_zero(8192, 'a');
    late_zero += '\0';
    late_zero += "tail";
    struct Case {
        std::string name, bytes;
        bool binary;
    } cases[] = {
        {"empty", "", false},
        {"bom-crlf", "\xEF\xBB\xBFline\r\nnext\r\n", false},
        {"utf16", std::string("\xFF\xFEh\0i\0", 6), true},
        {"latin1", "caf\xE9", true},
        {"late-zero", late_zero, false},
        {"utf8", "Grüße 👋", false},
    };
    // A binary file is reported with empty content. size is always the byte count on disk. A UTF-8
    // BOM and CRLF pairs are returned as they are, while UTF-16 and Latin-1 bytes count as binary.
    for (const auto& c : cases) {
        spit(t / c.name, c.bytes);
        auto r = read_file(t / c.name);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        EXPECT_EQ(r->binary, c.binary) << c.name;
        EXPECT_EQ(r->content, c.binary ? "" : c.bytes) << c.name;
        EXPECT_EQ(r->size, c.bytes.size()) << c.name;
    }
    EXPECT_EQ(to_json(*read_file(t / "empty")).dump(), R"({"content":"","binary":false,"size":0})");

    const std::string big = t / "big";
    // spit makes an empty file, and the comma operator then passes its name to truncate. truncate
    // extends it with zero bytes to exactly kMaxReadBytes.
    ASSERT_EQ(::truncate((spit(big, ""), big.c_str()), kMaxReadBytes), 0);
    auto exact = read_file(big);
    ASSERT_TRUE(exact) << exact.error();
    EXPECT_EQ(exact->size, kMaxReadBytes);
    EXPECT_TRUE(exact->binary);  // all zero bytes
    ASSERT_EQ(::truncate(big.c_str(), kMaxReadBytes + 1), 0);
    // One byte over the limit is refused before anything is read.
    EXPECT_EQ(read_file(big).error(), big + " is larger than 24 MB");
}

TEST(Reading, OnlyRegularFilesAreRead) {
    TempDir t;
    const std::string fifo = t / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(t / "dir");
    // none of these may hang: run them off the test thread with a deadline
    auto outcome = std::async(std::launch::async, [&] {
        return std::vector<std::string>{read_file(fifo).error(), read_file("/dev/zero").error(),
                                        read_file(t / "dir").error(), read_file(t / "none").error()};
    });
    // A FIFO would block an open until a writer arrives, and /dev/zero never ends. The 10-second
    // deadline turns a hang into a failure instead of a stuck test.
    ASSERT_EQ(outcome.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto errors = outcome.get();
    EXPECT_EQ(errors[0], fifo + ": not a regular file");
    EXPECT_EQ(errors[1], "/dev/zero: not a regular file");
    // A folder gives the OS's EISDIR text, not "not a regular file".
    EXPECT_EQ(errors[2], t / "dir" + ": Is a directory (os error 21)");
    EXPECT_EQ(errors[3], t / "none" + ": No such file or directory (os error 2)");
}
