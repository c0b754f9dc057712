/*
 * Feeds hand-built byte strings to the pure parsers of git output and checks the fields they fill,
 * without running git. Status input is a run of NUL-ended records, each a "# branch." header or an
 * entry line. The parse helper wraps parse_status with fixed probes, so nested-repository answers
 * and submodule change counts are predictable. Further tests pin the JSON key order, the entry
 * sort, numstat maps and how apply_line_counts merges them, log records split by unit and record
 * separators, the count argument of log_args, and the line and number helpers.
 */
#include <gtest/gtest.h>

#include <set>

#include "git/git_branches.hpp"
#include "git/git_log.hpp"
#include "git/git_numstat.hpp"
#include "git/git_status.hpp"
#include "git/git_text.hpp"

using namespace kelvo;
using namespace kelvo::git;

namespace {

// Puts a NUL after every record, the last one included, as git status -z does; an empty list gives
// an empty string.
std::string nul_join(std::initializer_list<std::string> records) {
    std::string out;
    for (const auto& r : records) out += r + '\0';
    return out;
}

// is_nested_repo answers true only for paths in nested, which the lambda captures by value so it
// outlives the argument. sub_changes always reports 7, so an entry whose sub_changes is 7 shows
// that the parser asked the probe, while 0 shows it did not.
GitStatus parse(const std::string& bytes, std::set<std::string> nested = {}) {
    StatusProbes probes;
    probes.is_nested_repo = [nested](const std::string& p) { return nested.count(p) > 0; };
    probes.sub_changes = [](const std::string&) { return 7u; };
    GitStatus st;
    parse_status(bytes, probes, st);
    return st;
}

}  // namespace

// Each case lists header records and the branch fields they should yield. No case has an entry
// line, so entries must stay empty every time.
TEST(StatusParse, Headers) {
    struct Case {
        std::vector<std::string> headers;
        std::string branch;
        bool detached;
        std::optional<std::string> upstream;
        uint32_t ahead, behind;
    } cases[] = {
        {{"# branch.oid abc", "# branch.head main"}, "main", false, std::nullopt, 0, 0},
        {{"# branch.head (detached)"}, "HEAD", true, std::nullopt, 0, 0},
        {{"# branch.head "}, "", false, std::nullopt, 0, 0},
        {{"# branch.head dev", "# branch.upstream origin/dev", "# branch.ab +3 -1"}, "dev", false, "origin/dev", 3, 1},
        {{"# branch.ab +x -2"}, "", false, std::nullopt, 0, 2},
        {{"# branch.ab ++4 -+5"}, "", false, std::nullopt, 4, 5},
        {{"# branch.ab +4294967296 -4294967295"}, "", false, std::nullopt, 0, 4294967295u},
        // a later header of a kind replaces the earlier one
        {{"# branch.head a", "# branch.head b", "# branch.ab +1 -1", "# branch.ab +2 -0"}, "b", false, std::nullopt, 2, 0},
    };
    // Worked cases for branch.ab: "+x" fails as a number and gives ahead 0 while "-2" still gives
    // behind 2. "++4" and "-+5" lose only the sign that marks the field, leaving "+4" and "+5",
    // which parse_u32 accepts as 4 and 5. "+4294967296" is one past the largest uint32_t, so it is
    // rejected as 0.
    for (const auto& c : cases) {
        std::string bytes;
        for (const auto& h : c.headers) bytes += h + '\0';
        auto st = parse(bytes);
        EXPECT_EQ(st.branch, c.branch) << bytes;
        EXPECT_EQ(st.detached, c.detached) << bytes;
        EXPECT_EQ(st.upstream, c.upstream) << bytes;
        EXPECT_EQ(st.ahead, c.ahead) << bytes;
        EXPECT_EQ(st.behind, c.behind) << bytes;
        EXPECT_TRUE(st.entries.empty());
    }
}

TEST(StatusParse, EntryKinds) {
    // Holds what an ordinary record carries between XY and the path: the submodule field, three
    // modes, two object names and a closing blank. Anything after it, blanks included, is the
    // path.
    const std::string h = "N... 100644 100644 100644 1111111111111111111111111111111111111111 2222222222222222222222222222222222222222 ";
    // Sixteen records yield thirteen entries. "old name.txt" is read as the former path of the
    // rename before it, the "!" record is dropped, and "short record" lacks the fixed fields and
    // is dropped. The five S records differ only in their submodule field.
    auto bytes = nul_join({
        "1 .M " + h + "edit me.txt",
        "1 MM " + h + "both.txt",
        "2 R. N... 100644 100644 100644 1111111111111111111111111111111111111111 1111111111111111111111111111111111111111 R90 new name.txt",
        "old name.txt",
        "u UU N... 100644 100644 100644 100644 1111111111111111111111111111111111111111 2222222222222222222222222222222222222222 3333333333333333333333333333333333333333 conflict.txt",
        "? plain.txt",
        "? inner/",
        "? folder//",
        "! ignored.txt",
        "1 .M short record",
        "1 .M S.M. 160000 160000 160000 1111111111111111111111111111111111111111 1111111111111111111111111111111111111111 dirtysub",
        "1 .M SC.. 160000 160000 160000 1111111111111111111111111111111111111111 1111111111111111111111111111111111111111 movedsub",
        "1 .M S..U 160000 160000 160000 1111111111111111111111111111111111111111 1111111111111111111111111111111111111111 newfilesub",
        "1 A. S... 000000 160000 160000 0000000000000000000000000000000000000000 1111111111111111111111111111111111111111 addedsub",
        "1 .D S... 160000 160000 000000 1111111111111111111111111111111111111111 1111111111111111111111111111111111111111 gonesub",
        "1 .M S.M 160000 160000 160000 1111111111111111111111111111111111111111 1111111111111111111111111111111111111111 shortsubfield",
    });
    // Only "inner" is nested. Its untracked record "inner/" becomes a submodule-like entry with
    // the slash removed, while "folder//" loses both slashes and stays an ordinary untracked path.
    auto st = parse(bytes, {"inner"});
    // Rules the rows encode: untracked paths get "?" in both columns and count as unstaged. UU is
    // conflicted and unstaged, never staged. A C in the submodule field sets commit_changed. M or
    // U sets dirty, asks the probe for a count and makes the entry not stageable. The
    // three-character "S.M" still counts as dirty.
    struct Want {
        const char* path;
        std::optional<std::string> orig;
        const char* index;
        const char* worktree;
        bool staged, unstaged, untracked, conflicted, submodule, commit_changed, dirty;
        uint32_t sub_changes;
        bool stageable;
    } want[] = {
        {"edit me.txt", std::nullopt, " ", "M", false, true, false, false, false, false, false, 0, true},
        {"both.txt", std::nullopt, "M", "M", true, true, false, false, false, false, false, 0, true},
        {"new name.txt", "old name.txt", "R", " ", true, false, false, false, false, false, false, 0, true},
        {"conflict.txt", std::nullopt, "U", "U", false, true, false, true, false, false, false, 0, true},
        {"plain.txt", std::nullopt, "?", "?", false, true, true, false, false, false, false, 0, true},
        {"inner", std::nullopt, "?", "?", false, true, true, false, true, false, true, 0, false},
        {"folder", std::nullopt, "?", "?", false, true, true, false, false, false, false, 0, true},
        {"dirtysub", std::nullopt, " ", "M", false, true, false, false, true, false, true, 7, false},
        {"movedsub", std::nullopt, " ", "M", false, true, false, false, true, true, false, 0, true},
        {"newfilesub", std::nullopt, " ", "M", false, true, false, false, true, false, true, 7, false},
        {"addedsub", std::nullopt, "A", " ", true, false, false, false, true, false, false, 0, true},
        {"gonesub", std::nullopt, " ", "D", false, true, false, false, true, false, false, 0, true},
        {"shortsubfield", std::nullopt, " ", "M", false, true, false, false, true, false, true, 7, false},
    };
    // ASSERT stops the test before the loop could index past a shorter entries vector.
    ASSERT_EQ(st.entries.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const auto& e = st.entries[i];
        const auto& w = want[i];
        SCOPED_TRACE(w.path);
        EXPECT_EQ(e.path, w.path);
        EXPECT_EQ(e.orig_path, w.orig);
        EXPECT_EQ(e.index, w.index);
        EXPECT_EQ(e.worktree, w.worktree);
        EXPECT_EQ(e.staged, w.staged);
        EXPECT_EQ(e.unstaged, w.unstaged);
        EXPECT_EQ(e.untracked, w.untracked);
        EXPECT_EQ(e.conflicted, w.conflicted);
        EXPECT_EQ(e.submodule, w.submodule);
        EXPECT_EQ(e.sub_commit_changed, w.commit_changed);
        EXPECT_EQ(e.sub_dirty, w.dirty);
        EXPECT_EQ(e.sub_changes, w.sub_changes);
        EXPECT_EQ(e.stageable, w.stageable);
    }
}

// A rename that is the last record has no following record to name its former path, so orig_path
// stays empty. The record also has no final NUL and one-letter object names, and is still read.
TEST(StatusParse, MoveAtTheEndHasNoFormerPath) {
    auto st = parse(std::string("2 R. N... 100644 100644 100644 a b R100 moved.txt"));
    ASSERT_EQ(st.entries.size(), 1u);
    EXPECT_EQ(st.entries[0].orig_path, std::nullopt);
    EXPECT_EQ(st.entries[0].path, "moved.txt");
}

// The expected key order is not alphabetical, so it follows the order in which to_json writes the
// fields. Unset optionals must appear as null rather than be left out.
TEST(StatusParse, JsonKeysInOrder) {
    GitStatus st;
    st.entries.push_back(StatusEntry{});
    auto j = to_json(st);
    std::vector<std::string> keys, entry_keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    for (auto& [k, v] : j["entries"][0].items()) entry_keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"is_repo", "root", "branch", "detached", "upstream", "ahead", "behind",
                                              "entries", "has_commits"}));
    EXPECT_EQ(entry_keys,
              (std::vector<std::string>{"path", "orig_path", "index", "worktree", "staged", "unstaged", "untracked",
                                        "conflicted", "staged_add", "staged_del", "work_add", "work_del", "add", "del",
                                        "submodule", "sub_commit_changed", "sub_dirty", "sub_changes", "stageable"}));
    EXPECT_TRUE(j["upstream"].is_null());
    EXPECT_TRUE(j["entries"][0]["orig_path"].is_null());
}

// Paths compare by their lower-case form, and equal forms keep their input order: "A" before "a",
// "README" before "readme", "a/b" before "a/B". A prefix sorts before its extensions, as "a"
// before "a/b". Lower-casing reaches "Ä" too, so "ärger" and "äpfel" compare as p < r and "äpfel"
// comes first, after every ASCII name.
TEST(StatusSort, ByLowerCaseStableAndPrefixFirst) {
    std::vector<std::string> paths = {"b.txt", "README", "a/b", "A", "readme", "a", "Ärger", "Zed", "äpfel", "a/B"};
    std::vector<StatusEntry> entries;
    for (const auto& p : paths) entries.push_back(StatusEntry{.path = p});
    sort_entries(entries);
    std::vector<std::string> got;
    for (const auto& e : entries) got.push_back(e.path);
    EXPECT_EQ(got, (std::vector<std::string>{"A", "a", "a/b", "a/B", "b.txt", "README", "readme", "Zed", "äpfel", "Ärger"}));
}

// Record rules shown here: "-" counts, which git writes for binary files, become 0. A move has an
// empty path field, then the old and new names as separate records, and is keyed by the new name.
// A count that fails to parse becomes 0 but the record is kept. A record without two tabs is
// dropped. Tabs after the second one stay in the path. The last record needs no closing NUL. Five
// distinct paths survive.
TEST(Numstat, Parse) {
    using namespace std::string_literals;
    auto bytes = "3\t1\tplain.txt\0"s + "-\t-\timage.png\0"s + "2\t2\t\0old name.txt\0new name.txt\0"s +
                 "x\t5\tbad count\0"s + "no tabs\0"s + "1\t1\tplain.txt\0"s + "+4\t0\twith tab\there"s;
    auto m = parse_numstat(bytes);
    // Missing keys give {99, 99}, so an absent path cannot pass for a present {0, 0}.
    auto pair = [&](const std::string& p) { return m.count(p) ? m.at(p) : std::pair<uint32_t, uint32_t>{99, 99}; };
    EXPECT_EQ(pair("plain.txt"), (std::pair<uint32_t, uint32_t>{1, 1}));  // the later record wins
    EXPECT_EQ(pair("image.png"), (std::pair<uint32_t, uint32_t>{0, 0}));
    EXPECT_EQ(pair("new name.txt"), (std::pair<uint32_t, uint32_t>{2, 2}));
    EXPECT_EQ(m.count("old name.txt"), 0u);
    EXPECT_EQ(pair("bad count"), (std::pair<uint32_t, uint32_t>{0, 5}));
    EXPECT_EQ(pair("with tab\there"), (std::pair<uint32_t, uint32_t>{4, 0}));
    EXPECT_EQ(m.size(), 5u);
    // a move record cut short names the empty path
    auto cut = parse_numstat("1\t2\t\0old\0"s);
    EXPECT_EQ(cut.count(""), 1u);
}

// Staged counts fill staged_add/staged_del and unstaged counts fill work_add/work_del. add/del
// come from the head map when it has the path, and otherwise are the two sums. A path in no map
// keeps zeros everywhere.
TEST(Numstat, ApplyPrefersTheCountsAgainstTheLastCommit) {
    std::vector<StatusEntry> entries(3);
    entries[0].path = "both";
    entries[1].path = "only staged";
    entries[2].path = "nowhere";
    LineCountSet set;
    set.staged = {{"both", {3, 1}}, {"only staged", {10, 0}}};
    set.unstaged = {{"both", {2, 0}}};
    set.head = LineCounts{{"both", {5, 1}}};
    apply_line_counts(entries, set);
    EXPECT_EQ(std::make_tuple(entries[0].staged_add, entries[0].staged_del, entries[0].work_add, entries[0].work_del,
                              entries[0].add, entries[0].del),
              std::make_tuple(3u, 1u, 2u, 0u, 5u, 1u));
    // not in the head map: the sums
    EXPECT_EQ(std::make_tuple(entries[1].add, entries[1].del), std::make_tuple(10u, 0u));
    EXPECT_EQ(std::make_tuple(entries[2].add, entries[2].del, entries[2].work_add), std::make_tuple(0u, 0u, 0u));
    // an empty head map counts as none
    std::vector<StatusEntry> again(1);
    again[0].path = "both";
    // With the head map empty, "both" falls back to the sums: 3 + 2 added and 1 + 0 deleted.
    set.head = LineCounts{};
    apply_line_counts(again, set);
    EXPECT_EQ(std::make_tuple(again[0].add, again[0].del), std::make_tuple(5u, 1u));
}

TEST(Log, Parse) {
    // Joins the fields with the 0x1f unit separator and ends the record with 0x1e and a newline.
    auto rec = [](std::initializer_list<std::string> parts) {
        std::string s;
        for (const auto& p : parts) s += (s.empty() ? "" : "\x1f") + p;
        return s + "\x1e\n";
    };
    // The record with four fields is dropped. The one with six keeps its first five. The trailing
    // "\r\n" adds nothing. Subjects keep their own blanks.
    std::string text = rec({"h1", "s1", "  spaced subject  ", "Ann", "2 days ago"}) + rec({"h2", "s2", "four", "fields"}) +
                       rec({"h3", "s3", "six", "Bob", "now", "extra"}) + "\r\n";
    auto log = parse_log(text);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].subject, "  spaced subject  ");
    EXPECT_EQ(log[0].when, "2 days ago");
    EXPECT_EQ(log[1].hash, "h3");
    EXPECT_EQ(log[1].when, "now");
    auto keys = std::vector<std::string>{};
    auto first = to_json(log[0]);
    for (auto& [k, v] : first.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"hash", "short", "subject", "author", "when"}));
    EXPECT_TRUE(parse_log("").empty());
}

// The second argument is "-N" with N clamped to 1..500: 0 gives -1, and 501 and the uint32_t
// maximum give -500.
TEST(Log, Counts) {
    struct Case {
        uint32_t count;
        const char* arg;
    } cases[] = {{0, "-1"}, {1, "-1"}, {30, "-30"}, {500, "-500"}, {501, "-500"}, {4294967295u, "-500"}};
    for (const auto& c : cases) EXPECT_EQ(log_args(c.count)[1], c.arg) << c.count;
}

// A CR before LF is removed. Empty lines inside are kept, but the empty piece after a final line
// feed is not. Blanks within a line survive.
TEST(Branches, SplitLines) {
    EXPECT_EQ(split_lines("a\r\nb\n\nc"), (std::vector<std::string>{"a", "b", "", "c"}));
    EXPECT_EQ(split_lines("a\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(split_lines(""), (std::vector<std::string>{}));
    EXPECT_EQ(split_lines(" x \n"), (std::vector<std::string>{" x "}));
}

// Trimming covers Unicode white space such as U+3000 and U+00A0 at both ends. parse_u32 accepts
// only digits with at most one leading '+'. It returns 0 for anything else, for values past the
// uint32_t maximum, and for eleven digits even when the value is small.
TEST(Text, TrimAndNumbers) {
    EXPECT_EQ(trim_white_space("\u3000\t a b \n\u00a0"), "a b");
    EXPECT_EQ(trim_white_space(" \n "), "");
    EXPECT_EQ(trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // a zero-width space is not white space
    struct Case {
        const char* text;
        uint32_t want;
    } cases[] = {{"0", 0}, {"17", 17}, {"+17", 17}, {"++1", 0}, {"", 0}, {"+", 0}, {"-1", 0}, {"1x", 0},
                 {"4294967295", 4294967295u}, {"4294967296", 0}, {"00000000001", 0}};
    for (const auto& c : cases) EXPECT_EQ(parse_u32(c.text), c.want) << c.text;
}
