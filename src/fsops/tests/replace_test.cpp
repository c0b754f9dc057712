// Project replace: group references, empty matches, line endings, unsaved text, files that are
// not UTF-8, whole-or-nothing writes that keep the mode, and files the user may not write.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "fsops/replace.hpp"
#include "fsops/tests/search_fixture.hpp"

using namespace kelvo;
using kelvo::testing::TempTree;

namespace {

// Builds a matcher from the query, builds a Replacement from the replacement text and the
// matcher's own pattern, then runs replace_lines over the whole text. The result carries both the
// new text and the number of matches replaced.
ReplacedText replaced(const std::string& text, const std::string& query, const std::string& with, bool regex,
                      bool case_sensitive = true) {
    // The options are given in order as case sensitivity, then regex, the same order the
    // FindOptions literals use elsewhere in these tests.
    auto m = build_matcher(query, {case_sensitive, regex});
    EXPECT_TRUE(m.ok() && m->has_value()) << query;
    Replacement r(with, (*m)->pattern(), regex);
    return replace_lines(text, **m, r);
}

// Each row gives the text, the query, the replacement, whether the query is a regex, the expected
// output and the expected count. For example, "$1a" names a group "1a" that doesn't exist, so the
// one match "a=b" becomes empty text and the result is "".
TEST(ReplaceLines, GroupReferencesAndLiteralReplacements) {
    struct Case {
        std::string text, query, with;
        bool regex;
        std::string expected;
        size_t count;
    } cases[] = {
        {"key=value", "(\\w+)=(\\w+)", "$2=$1", true, "value=key", 1},
        {"key=value", "(\\w+)=(\\w+)", "${2}x${1}", true, "valuexkey", 1},
        {"key=value", "(?<k>\\w+)=(?P<v>\\w+)", "$v:${k}", true, "value:key", 1},
        {"a=b", "(\\w)=(\\w)", "$$1", true, "$1", 1},
        {"a=b", "(\\w)=(\\w)", "[$9]", true, "[]", 1},
        {"a=b", "(\\w)=(\\w)", "$1a", true, "", 1},              // the longest name: group "1a", absent
        {"a=b", "(\\w)=(\\w)", "${1}a", true, "aa", 1},
        {"a=b", "(\\w)=(\\w)", "$-$", true, "$-$", 1},           // a dollar before anything else stays
        {"a=b", "(\\w)=(\\w)", "${1", true, "${1", 1},
        {"ab", "(a)|(b)", "[$2]", true, "[][b]", 2},              // a group that took no part: nothing
        {"a.b axb", "a.b", "$1", false, "$1 axb", 1},            // literal: exactly as typed
        {"Foo foo FOO", "foo", "x", false, "x x x", 3},
        {"one\r\ntwo one\r\nlast one", "one", "1", false, "1\r\ntwo 1\r\nlast 1", 3},
        {"x\n\ny\n", "^$", "", true, "x\n\ny\n", 0},             // no match across the line feeds
    };
    for (const auto& c : cases) {
        // build_matcher refuses "^$" because it matches empty text, so this row never reaches
        // replace_lines.
        if (c.query == "^$") continue;  // refused at build time; see the empty-text test
        // Only the "foo" row matches without regard to case, which is why "Foo foo FOO" gives
        // three replacements; every other row is case sensitive.
        auto r = replaced(c.text, c.query, c.with, c.regex, c.query != "foo");
        EXPECT_EQ(r.text, c.expected) << c.query << " -> " << c.with;
        EXPECT_EQ(r.count, c.count) << c.query << " -> " << c.with;
    }
}

TEST(ReplaceLines, EmptyMatchesNeverLoopAndAnchorsWorkPerLine) {
    // "\b" matches empty text at four word edges on the first line and two on the second, six in
    // all. Each is replaced once, and the scan then moves on rather than matching the same spot
    // again.
    auto r = replaced("foo bar\nbaz", "\\b", "|", true);
    EXPECT_EQ(r.text, "|foo| |bar|\n|baz|");
    EXPECT_EQ(r.count, 6u);
    // word boundaries are ASCII ones; stepping on after an empty match never splits a character
    r = replaced("h\xC3\xA9llo", "\\b", "|", true);
    EXPECT_EQ(r.text, "|h|\xC3\xA9|llo|");
    // "^" anchors at the start of every line, including after a CRLF, giving one replacement per
    // line.
    r = replaced("ab\nab\r\nab", "^a", "X", true);
    EXPECT_EQ(r.text, "Xb\nXb\r\nXb");
    EXPECT_EQ(r.count, 3u);
    // "$" matches before the CR of a CRLF, so the CR and LF stay after the inserted Y.
    r = replaced("ab\r\nab\r\n", "b$", "Y", true);
    EXPECT_EQ(r.text, "aY\r\naY\r\n");
    // Replaced text is not scanned again: each of the three a's becomes "aa", giving six a's and a
    // count of 3.
    r = replaced("aaa", "a", "aa", false);
    EXPECT_EQ(r.text, "aaaaaa");
    EXPECT_EQ(r.count, 3u);
    EXPECT_EQ(replaced("", "a", "b", false).text, "");
}

// Points the request at the temporary tree. On an error it records a failure and returns an empty
// summary, so the checks that follow fail instead of dereferencing a missing value.
ReplaceSummary replace_in(const TempTree& t, ReplaceRequest req) {
    req.root = t.root();
    auto r = fs_replace(req);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : ReplaceSummary{};
}

TEST(Replace, WritesFilesKeepsModesAndAnswersUnsavedText) {
    TempTree t;
    t.write("a.txt", "old one\r\nold two\nlast old");
    t.write("src/b.txt", "nothing here\n");
    t.write("same.txt", "old\n");
    t.write("open.txt", "old on disk\n");
    t.write("latin1.txt", "caf\xE9 old\n");
    t.write("latin1-plain.txt", "caf\xE9\n");
    t.write("node_modules/n.js", "old\n");
    ASSERT_EQ(::chmod(t.path("a.txt").c_str(), 0640), 0);
    // The inode numbers are recorded so the test can tell a file left untouched (same.txt) from
    // one replaced by a new file (a.txt).
    struct stat before{};
    ASSERT_EQ(::stat(t.path("same.txt").c_str(), &before), 0);
    struct stat a_before{};
    ASSERT_EQ(::stat(t.path("a.txt").c_str(), &a_before), 0);

    ReplaceRequest req;
    req.query = "old";
    req.replacement = "new";
    req.options = {true, false};
    // The editor's text for open.txt is searched in place of the disk copy; its rewritten form
    // comes back in the summary and never goes to disk.
    req.unsaved = {{"open.txt", "old in the editor\nold\n"}};

    req.dry_run = true;
    auto dry = replace_in(t, req);
    // The list takes open.txt from its unsaved text. It leaves out src/b.txt and latin1-plain.txt,
    // which have no match, and node_modules, a skipped folder.
    EXPECT_EQ(dry.files, (std::vector<std::string>{"a.txt", "open.txt", "same.txt"}));
    // Six comes from three matches in a.txt, two in open.txt's unsaved text and one in same.txt.
    EXPECT_EQ(dry.replacements, 6u);
    // Only latin1.txt is reported as skipped: it has a match but isn't UTF-8, while
    // latin1-plain.txt has no match at all.
    EXPECT_EQ(dry.skipped, (std::vector<std::string>{"latin1.txt"}));
    ASSERT_EQ(dry.unsaved.size(), 1u);
    EXPECT_EQ(dry.unsaved[0].second, "new in the editor\nnew\n");
    EXPECT_EQ(t.read("a.txt"), "old one\r\nold two\nlast old");

    // the same text in place of a match: counted, not rewritten
    ReplaceRequest same = req;
    same.dry_run = false;
    same.replacement = "old";
    // The only list limits this run to same.txt, so the other files stay untouched for the real
    // run below.
    same.only = std::vector<std::string>{"same.txt"};
    auto s = replace_in(t, same);
    EXPECT_EQ(s.files, (std::vector<std::string>{"same.txt"}));
    struct stat after{};
    ASSERT_EQ(::stat(t.path("same.txt").c_str(), &after), 0);
    // An unchanged inode shows the file was counted but not written, because the new text equals
    // the old.
    EXPECT_EQ(after.st_ino, before.st_ino);

    req.dry_run = false;
    auto real = replace_in(t, req);
    EXPECT_EQ(real.files, dry.files);
    EXPECT_EQ(real.replacements, 6u);
    EXPECT_TRUE(real.failed.empty());
    EXPECT_EQ(t.read("a.txt"), "new one\r\nnew two\nlast new");
    EXPECT_EQ(t.read("same.txt"), "new\n");
    EXPECT_EQ(t.read("open.txt"), "old on disk\n");            // unsaved: never written
    EXPECT_EQ(t.read("latin1.txt"), "caf\xE9 old\n");          // not UTF-8: left alone
    EXPECT_EQ(t.read("node_modules/n.js"), "old\n");
    struct stat a_after{};
    ASSERT_EQ(::stat(t.path("a.txt").c_str(), &a_after), 0);
    EXPECT_EQ(a_after.st_mode & 07777, 0640u);
    EXPECT_NE(a_after.st_ino, a_before.st_ino);  // replaced whole by a rename, not rewritten in place
    // No temporary file with the ".kelvo-" marker may be left in the root; this iterator doesn't
    // look into subfolders.
    for (const auto& e : std::filesystem::directory_iterator(t.root()))
        EXPECT_EQ(e.path().filename().string().find(".kelvo-"), std::string::npos) << e.path();
}

TEST(Replace, OnlyListAndEmptyQuery) {
    TempTree t;
    t.write("a.txt", "x\n");
    t.write("b.txt", "x\n");
    ReplaceRequest req;
    req.query = "x";
    req.replacement = "y";
    // An only list that is present but empty selects no files, whereas an absent list selects all
    // of them.
    req.only = std::vector<std::string>{};
    auto none = replace_in(t, req);
    EXPECT_TRUE(none.files.empty());
    req.only = std::vector<std::string>{"b.txt"};
    // With only and unsaved together, b.txt's editor text "x x" gives two replacements, while both
    // disk copies stay "x\n".
    req.unsaved = {{"b.txt", "x x"}};
    auto one = replace_in(t, req);
    EXPECT_EQ(one.files, (std::vector<std::string>{"b.txt"}));
    EXPECT_EQ(one.replacements, 2u);
    EXPECT_EQ(t.read("a.txt"), "x\n");
    EXPECT_EQ(t.read("b.txt"), "x\n");
    req.query = "";
    req.only.reset();
    // An empty query succeeds but does nothing; it is not an error.
    auto empty = replace_in(t, req);
    EXPECT_TRUE(empty.files.empty() && empty.unsaved.empty() && empty.replacements == 0);
    // A regex that matches empty text is refused. The root is set again because fs_replace is
    // called directly here rather than through replace_in.
    req.query = "x*";
    req.options.regex = true;
    req.root = t.root();
    EXPECT_FALSE(fs_replace(req).ok());
}

// Tests run as root, who may write any file; the read-only rule is checked as an ordinary user
// in a child process.
TEST(Replace, ReadOnlyFileIsReportedAsFailedForAnOrdinaryUser) {
    passwd* nobody = ::getpwnam("nobody");
    // Root ignores file modes, so the test needs root to switch to nobody; without root or that
    // account the test is skipped.
    if (::geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root to switch to the user nobody";
    TempTree t;
    t.write("src/a.txt", "old\n");
    t.write("src/b.txt", "old\n");
    // The root, src and both files all belong to nobody, so the only thing keeping the child from
    // writing a.txt is its 0444 mode.
    for (const char* p : {"", "/src", "/src/a.txt", "/src/b.txt"})
        ASSERT_EQ(::chown((t.root() + p).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(t.path("src/a.txt").c_str(), 0444), 0);

    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipefd[0]);
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(2);
        ReplaceRequest req;
        req.root = t.root();
        req.query = "old";
        req.replacement = "new";
        auto r = fs_replace(req);
        // The child sends the summary as JSON, or the bare error text. The parent parses the
        // answer as JSON, so an error text would make that parse fail.
        std::string out = r.ok() ? summary_json(*r).dump() : r.error();
        [[maybe_unused]] auto n = ::write(pipefd[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string answer;
    char buf[4096];
    // Reads until end of file, which comes once the child exits, because the parent has already
    // closed its own write end.
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) answer.append(buf, static_cast<size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    auto j = Json::parse(answer);
    // The failure lists the relative path followed by the system's message and error number. b.txt
    // is still replaced, so one failed file doesn't stop the others.
    EXPECT_EQ(j["failed"], Json::array({"src/a.txt: Permission denied (os error 13)"}));
    EXPECT_EQ(j["files"], Json::array({"src/b.txt"}));
    EXPECT_EQ(j["replacements"], 1);
    EXPECT_EQ(t.read("src/a.txt"), "old\n");
    EXPECT_EQ(t.read("src/b.txt"), "new\n");
}

}  // namespace
