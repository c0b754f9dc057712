/*
 * Checks that git_status's per-entry line counts equal a reference whose counts all come from the
 * whole staged, unstaged and HEAD numstat queries, over real repositories built with git in many
 * shapes. The remaining tests pin down plan_counts on porcelain v2 -z records, record_runs on
 * splitting records into runs, and small_index, whose output git must read back exactly.
 */
#include <gtest/gtest.h>

#include <functional>

#include "git/git_numstat.hpp"
#include "git/git_status.hpp"
#include "git/tests/git_fixture.hpp"

using namespace kelvo;
using namespace kelvo::git;
using namespace kelvo::git::testing;

namespace {

// The entries with their counts taken from the three whole numstat queries, the way the
// status would count them if it asked git about every file.
Json reference_entries(const std::string& repo, GitStatus st) {
    // st is taken by value, so clearing and recounting its entries leaves the caller's status as
    // it was.
    LineCountSet whole;
    whole.staged = numstat(repo, true);
    whole.unstaged = numstat(repo, false);
    whole.head = numstat_head(repo);
    // Counts are cleared first so every number in the reference comes from the whole queries, not
    // from what git_status already set.
    for (auto& e : st.entries) e.staged_add = e.staged_del = e.work_add = e.work_del = e.add = e.del = 0;
    apply_line_counts(st.entries, whole);
    count_untracked_lines(repo, st.entries);
    Json out = Json::array();
    for (const auto& e : st.entries) out.push_back(to_json(e));
    return out;
}

// Stages every change, deletions included, and commits; sh_git throws if either call exits
// nonzero.
void commit_all(const fs::path& repo, const std::string& msg) {
    sh_git(repo, {"add", "-A"});
    sh_git(repo, {"commit", "-q", "-m", msg});
}

}  // namespace

// Each case builds a fresh repository; SCOPED_TRACE names the case on failure, and both arrays are
// compared as JSON text indented one space.
TEST(EntryCounts, SameAsTheWholeQueries) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"changed on both sides, one back to the commit",
         [](const fs::path& r) {
             init_repo(r, {{"a.txt", numbered_lines(6)}, {"b.txt", numbered_lines(3)}, {"c.txt", "c\n"}});
             // a.txt has a line staged at the top, then a working copy without it but with two
             // lines added at the end.
             write_file(r / "a.txt", "x\n" + numbered_lines(6));
             sh_git(r, {"add", "a.txt"});
             write_file(r / "a.txt", numbered_lines(6) + "y\ny\n");
             write_file(r / "b.txt", "changed\n");
             sh_git(r, {"add", "b.txt"});
             write_file(r / "b.txt", numbered_lines(3));  // the working tree is the commit again
             write_file(r / "c.txt", "c2\n");
             write_file(r / "new.txt", "n\n");
         }},
        {"more files than one small index holds",
         [](const fs::path& r) {
             std::vector<std::pair<std::string, std::string>> files;
             // 130 files of i % 7 + 1 lines each, so f6.txt has 7 lines and f7.txt has 1.
             for (int i = 0; i < 130; ++i) files.push_back({"f" + std::to_string(i) + ".txt", numbered_lines(i % 7 + 1)});
             init_repo(r, files);
             std::vector<std::string> add = {"add"};
             // Odd-numbered files are staged, even ones are changed only in the working tree.
             for (int i = 0; i < 130; ++i) {
                 write_file(r / ("f" + std::to_string(i) + ".txt"), "top\n" + numbered_lines(i % 5 + 1));
                 if (i % 2) add.push_back("f" + std::to_string(i) + ".txt");
             }
             sh_git(r, add);
             // i runs 1, 5, 9 and on, all odd, so these files also carry an unstaged change over
             // their staged one.
             for (int i = 1; i < 130; i += 4)
                 write_file(r / ("f" + std::to_string(i) + ".txt"), numbered_lines(i % 3 + 2) + "end\n");
         }},
        {"moved in the index, then edited",
         [](const fs::path& r) {
             init_repo(r, {{"old.txt", numbered_lines(10)}});
             sh_git(r, {"mv", "old.txt", "new.txt"});
             write_file(r / "new.txt", numbered_lines(10) + "more\n");
         }},
        {"deleted in the working tree beside a staged new file",
         [](const fs::path& r) {
             init_repo(r, {{"gone.txt", numbered_lines(2)}, {"m.txt", "m\n"}});
             fs::remove(r / "gone.txt");
             write_file(r / "with blank.txt", numbered_lines(4));
             sh_git(r, {"add", "with blank.txt"});
             write_file(r / "m.txt", "m\nm\n");
             sh_git(r, {"add", "m.txt"});
             write_file(r / "m.txt", "m\nm\nm\n");
         }},
        {"staged moves and deletions, clean working tree copies",
         [](const fs::path& r) {
             init_repo(r, {{"a.txt", numbered_lines(10)}, {"b.txt", numbered_lines(8, "b")}, {"c.txt", "c\n"}});
             sh_git(r, {"mv", "a.txt", "a2.txt"});
             // b.txt leaves the index as fresh.txt enters with the same eight lines, a pair git
             // may take for a rename.
             sh_git(r, {"rm", "-q", "b.txt"});
             write_file(r / "fresh.txt", numbered_lines(8, "b"));
             sh_git(r, {"add", "fresh.txt"});
             write_file(r / "c.txt", "c\nc\n");
             sh_git(r, {"add", "c.txt"});
             write_file(r / "c.txt", "c\nc\nc\n");
         }},
        {"added then changed or deleted",
         [](const fs::path& r) {
             init_repo(r, {{"base.txt", "b\n"}});
             write_file(r / "am.txt", "1\n");
             write_file(r / "ad.txt", "1\n2\n");
             sh_git(r, {"add", "am.txt", "ad.txt"});
             write_file(r / "am.txt", "1\n2\n3\n");
             fs::remove(r / "ad.txt");
             write_file(r / "base.txt", "b\nb\n");
             sh_git(r, {"add", "base.txt"});
             fs::remove(r / "base.txt");
         }},
        {"intent to add",
         [](const fs::path& r) {
             init_repo(r, {{"a.txt", "a\n"}});
             write_file(r / "later.txt", "l\nl\n");
             // git add -N leaves an intent-to-add entry, so later.txt's lines show on the unstaged
             // side.
             sh_git(r, {"add", "-N", "later.txt"});
             write_file(r / "a.txt", "a\nb\n");
         }},
        {"conflict",
         [](const fs::path& r) {
             init_repo(r, {{"c.txt", "base\n"}, {"d.txt", "d\n"}});
             sh_git(r, {"checkout", "-q", "-b", "other"});
             write_file(r / "c.txt", "other\n");
             commit_all(r, "other");
             sh_git(r, {"checkout", "-q", "main"});
             write_file(r / "c.txt", "mine\n");
             commit_all(r, "mine");
             // The conflicting merge exits nonzero, so it runs through run_capture with its result
             // dropped, instead of sh_git, which would throw.
             platform::ProcessSpec merge{"git", {"merge", "-q", "other"}, platform::current_environment(), r.string()};
             (void)platform::run_capture(merge);
             write_file(r / "d.txt", "d\nd\n");
         }},
        {"before the first commit",
         [](const fs::path& r) {
             // With no files init_repo makes no commit, so this case has no HEAD.
             init_repo(r);
             write_file(r / "a.txt", numbered_lines(3));
             write_file(r / "b.txt", "b\n");
             sh_git(r, {"add", "a.txt", "b.txt"});
             write_file(r / "b.txt", "b\nb\n");
         }},
        {"a clean filter and line-ending conversion",
         [](const fs::path& r) {
             init_repo(r);
             // The clean filter uppercases what enters the index and autocrlf=input turns CRLF
             // into LF, so bytes on disk and counted lines differ.
             sh_git(r, {"config", "filter.up.clean", "tr a-z A-Z"});
             sh_git(r, {"config", "filter.up.smudge", "cat"});
             sh_git(r, {"config", "core.autocrlf", "input"});
             write_file(r / ".gitattributes", "*.up filter=up\n");
             write_file(r / "f.up", "one\ntwo\n");
             write_file(r / "crlf.txt", "a\r\nb\r\n");
             commit_all(r, "first");
             write_file(r / "f.up", "one\ntwo\nthree\n");
             sh_git(r, {"add", "f.up"});
             // Cleaned, this copy is ONE, TWO, THREE, FOUR against the staged ONE, TWO, THREE: one
             // added line, even though the copy on disk mixes cases.
             write_file(r / "f.up", "ONE\ntwo\nthree\nfour\n");
             write_file(r / "crlf.txt", "a\r\nb\r\nc\r\n");
             sh_git(r, {"add", "crlf.txt"});
             write_file(r / "crlf.txt", "a\nb\nc\nd\r\n");
         }},
        {"a submodule with a new commit and a link that became a file",
         [](const fs::path& r) {
             // The library sits beside r in the same temporary folder; the fixture's
             // protocol.file.allow setting lets submodule add clone it by path.
             auto lib = r.parent_path() / (r.filename().string() + "-lib");
             init_repo(lib, {{"one.txt", "1\n"}});
             init_repo(r, {{"a.txt", "a\n"}});
             fs::create_symlink("a.txt", r / "link");
             sh_git(r, {"submodule", "add", "-q", lib.string(), "sub"});
             commit_all(r, "sub");
             write_file(r / "sub/one.txt", "2\n");
             sh_git(r / "sub", {"commit", "-q", "-am", "next"});
             // One submodule commit is staged in the superproject and a later one is left
             // unstaged.
             sh_git(r, {"add", "sub"});
             write_file(r / "sub/one.txt", "3\n");
             sh_git(r / "sub", {"commit", "-q", "-am", "again"});
             fs::remove(r / "link");
             write_file(r / "link", "now a file\n");
             sh_git(r, {"add", "link"});
             write_file(r / "link", "now a file\nchanged\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        auto repo = d.path / "r";
        c.make(repo);
        auto st = git_status(repo.string());
        // A failing git_status prints its error and ends the test, skipping the remaining cases.
        ASSERT_TRUE(st) << st.error();
        Json got = Json::array();
        for (const auto& e : st->entries) got.push_back(to_json(e));
        EXPECT_EQ(got.dump(1), reference_entries(repo.string(), *st).dump(1));
    }
}

TEST(EntryCounts, Plan) {
    // h holds the three modes, then the HEAD object name and the index object name, of a porcelain
    // v2 ordinary record; rec wraps it into a full NUL-terminated record.
    const std::string h = " 100644 100644 100644 1111111111111111111111111111111111111111 2222222222222222222222222222222222222222 ";
    auto rec = [&](const std::string& xy, const std::string& path) { return "1 " + xy + " N..." + h + path + '\0'; };
    struct Case {
        std::string bytes;
        size_t unstaged, head;
        bool whole_index, whole_tree;
    } cases[] = {
        {rec(".M", "a") + rec("M.", "b"), 1, 0, false, false},
        {rec("MM", "a") + rec(".D", "b"), 2, 1, false, false},
        {rec("A.", "a") + rec(".D", "b"), 1, 0, false, true},  // the deletion may pair with the addition
        {rec("A.", "a") + rec("D.", "b"), 0, 0, false, false},
        {rec("AM", "a"), 1, 0, false, true},
        {rec(".A", "a"), 1, 0, true, true},
        {std::string("u UU N... 100644 100644 100644 100644 1 2 3 c.txt") + '\0', 0, 0, true, true},
        {std::string("2 RM N...") + h + "R90 new" + '\0' + "old" + '\0', 1, 0, false, true},
        {std::string("? x") + '\0' + "# branch.head main" + '\0', 0, 0, false, false},
    };
    // For example MM on a with .D on b gives two unstaged records and one head record, and the
    // untracked and header lines give none.
    for (const auto& c : cases) {
        auto p = plan_counts(c.bytes);
        EXPECT_EQ(p.unstaged_records.size(), c.unstaged) << c.bytes;
        EXPECT_EQ(p.head_records.size(), c.head) << c.bytes;
        EXPECT_EQ(p.unstaged_needs_whole_index, c.whole_index) << c.bytes;
        EXPECT_EQ(p.head_needs_whole_tree, c.whole_tree) << c.bytes;
    }
    // The unstaged record carries the index mode and object, the head record the HEAD object, each
    // as mode, object, stage 0, a tab and the path, ending in NUL.
    auto p = plan_counts(rec("MM", "a b"));
    ASSERT_EQ(p.unstaged_records.size(), 1u);
    EXPECT_EQ(p.unstaged_records[0], std::string("100644 2222222222222222222222222222222222222222 0\ta b") + '\0');
    EXPECT_EQ(p.head_records.at(0), std::string("100644 1111111111111111111111111111111111111111 0\ta b") + '\0');
}

// Every record must come out once and in order; with arguments 48 and 4, 47 records make one run,
// 96 make two and 1000 make four.
TEST(EntryCounts, RecordRuns) {
    auto records = [](size_t n) {
        std::vector<std::string> r;
        for (size_t i = 0; i < n; ++i) r.push_back(std::to_string(i) + ";");
        return r;
    };
    struct Case {
        size_t n, runs;
    } cases[] = {{0, 0}, {1, 1}, {47, 1}, {96, 2}, {1000, 4}};
    for (const auto& c : cases) {
        auto runs = record_runs(records(c.n), 48, 4);
        EXPECT_EQ(runs.size(), c.runs) << c.n;
        std::string joined;
        for (const auto& r : runs) joined += r;
        std::string want;
        for (const auto& r : records(c.n)) want += r;
        EXPECT_EQ(joined, want) << c.n;  // every record once, in order
    }
}

// small_index turns the index records of a repository, with a spaced name and a 300-byte one, into
// a file git must read back with the same listing and no error output.
TEST(EntryCounts, SmallIndexIsOneGitReads) {
    TempDir d;
    std::string long_name(300, 'n');
    init_repo(d.path, {{"a b.txt", "a\n"}, {long_name, "l\n"}, {"z.txt", "z\n"}});
    auto staged = sh_git(d.path, {"ls-files", "-s", "-z"});
    std::string records;
    for (auto& line : nul_names(staged)) records += line + '\0';
    auto index = small_index(d.str(), records);
    ASSERT_TRUE(index);
    write_file(d.path / "small-index", *index);
    platform::ProcessSpec ls{"git", {"ls-files", "-s", "-z"}, platform::current_environment(), d.str()};
    // GIT_INDEX_FILE points git at the written file instead of .git/index; the fixture unsets it
    // in the test process beforehand.
    ls.env.push_back("GIT_INDEX_FILE=" + (d.path / "small-index").string());
    auto out = platform::run_capture(ls);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->err, "");
    EXPECT_EQ(out->out, staged);
    // An object name of xyz gives no index.
    EXPECT_FALSE(small_index(d.str(), std::string("100644 xyz 0\ta") + '\0'));
}
