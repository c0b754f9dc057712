// Project search: matcher texts, the text walk's rules and limits, line handling, unsaved text,
// and the whole-text shortcut checked against plain line-by-line matching.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <thread>

#include "fsops/search.hpp"
#include "fsops/search_lines.hpp"
#include "fsops/search_literal.hpp"
#include "fsops/search_records.hpp"
#include "fsops/search_walk.hpp"
#include "fsops/tests/search_fixture.hpp"

using namespace kelvo;
using kelvo::testing::TempTree;

namespace {

// Turns each hit into "path:line:text" so a whole result can be compared as one vector.
std::vector<std::string> where(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits) out.push_back(h.path + ":" + std::to_string(h.line) + ":" + h.text);
    return out;
}

// Searches the tree with default options and no unsaved text unless given. On an error it records
// a failure and returns no hits.
std::vector<SearchHit> search(const TempTree& t, const std::string& q, FindOptions o = {}, const UnsavedTexts& u = {}) {
    auto r = fs_search(t.root(), q, o, u);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : std::vector<SearchHit>{};
}

// Each row pairs a query and its options (case sensitivity, then regex) with one line and whether
// the line should match. The "été" row checks that non-ASCII letters match regardless of case as
// well.
TEST(SearchMatcher, QueriesAndErrors) {
    struct Case {
        std::string query;
        FindOptions options;
        std::string line;
        bool matches;
    } cases[] = {
        {"a.b", {false, false}, "xa.by", true},
        {"a.b", {false, false}, "axb", false},
        {"a.b", {false, true}, "axb", true},
        {"Foo", {false, false}, "foo FOO", true},
        {"Foo", {true, false}, "foo FOO", false},
        {"Foo", {true, false}, "a Foo", true},
        {"(?<key>\\w+)=(?P<v>\\d)", {false, true}, "x=1", true},
        {"[(?<]x", {false, true}, "<x", true},           // inside a class nothing is rewritten
        {"\\(?<a>", {false, true}, "(<a>", true},         // an escaped parenthesis starts no group
        {"kelvin", {false, false}, "\xE2\x84\xAA" "elvin", true},  // KELVIN SIGN folds to k
        {"\xC3\xA9t\xC3\xA9", {false, false}, "\xC3\x89T\xC3\x89", true},
        {"$1", {true, false}, "costs $1", true},
    };
    for (const auto& c : cases) {
        auto m = build_matcher(c.query, c.options);
        ASSERT_TRUE(m.ok()) << c.query << ": " << m.error();
        ASSERT_TRUE(m->has_value());
        EXPECT_EQ((*m)->line_matches(c.line), c.matches) << c.query << " on " << c.line;
    }

    // An empty query is accepted but builds no matcher, and an empty optional is how callers learn
    // there is nothing to search; a query of spaces is still accepted.
    auto empty = build_matcher("", {});
    ASSERT_TRUE(empty.ok());
    EXPECT_FALSE(empty->has_value());
    ASSERT_TRUE(build_matcher("   ", {}).ok());

    // Each of these regexes can match zero characters, and each is refused with this exact
    // message; the message text is compared byte for byte.
    for (const char* q : {"x*", "^", "a?|b", "(?:)"}) {
        auto r = build_matcher(q, {false, true});
        ASSERT_FALSE(r.ok()) << q;
        EXPECT_EQ(r.error(), "That regular expression matches empty text; make it match at least one character.");
    }
    // A regex that doesn't parse gives a message carrying the parser's reason and the pattern,
    // while the same text as a literal is accepted.
    auto bad = build_matcher("(", {false, true});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "That isn't a regular expression Kelvo IDE can read: missing ): (");
    EXPECT_TRUE(build_matcher("(", {false, false}).ok());  // a literal parenthesis is fine
}

// The vector scans must find exactly what a plain scan finds, at every offset and near the end.
TEST(SearchLiteral, FinderAgreesWithAPlainScan) {
    // The reference fold changes only A to Z, so the finder is held to ASCII-only folding.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    auto plain = [&](const std::string& hay, const std::string& needle, size_t from, bool fold) -> size_t {
        for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
            bool same = true;
            for (size_t k = 0; k < needle.size() && same; ++k)
                same = fold ? lower(hay[i + k]) == lower(needle[k]) : hay[i + k] == needle[k];
            if (same) return i;
        }
        return std::string::npos;
    };
    uint32_t seed = 12345;
    // A fixed-seed linear congruential generator makes every run use the same inputs, so a failure
    // repeats; each value is bits 16 to 30 of the state.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    // A small alphabet with mixed case and a newline makes matches and near-misses frequent.
    const std::string alphabet = "abAB_(x\n";
    for (int round = 0; round < 400; ++round) {
        std::string hay(next() % 150, ' ');
        for (auto& c : hay) c = alphabet[next() % alphabet.size()];
        std::string needle(1 + next() % 5, ' ');
        for (auto& c : needle) c = alphabet[next() % alphabet.size()];
        for (bool fold : {false, true}) {
            LiteralFinder f(needle, fold);
            // Start offsets step by one to seven bytes up to and including hay.size(), so a search
            // from the very end, which must give npos, is also checked.
            for (size_t from = 0; from <= hay.size(); from += 1 + next() % 7)
                ASSERT_EQ(f.find(hay, from), plain(hay, needle, from, fold)) << hay << " / " << needle << " from " << from;
        }
    }
    LiteralFinder f("needle", false);
    // A long run of 'n' offers many false starts for "needle". The search first finds nothing,
    // then finds the needle placed in the last six bytes, so a match that ends exactly at the end
    // is found.
    std::string big(100000, 'n');
    EXPECT_EQ(f.find(big), std::string::npos);
    big.replace(big.size() - 6, 6, "needle");
    EXPECT_EQ(f.find(big), big.size() - 6);
    // A folded one-byte needle is found at the last byte.
    EXPECT_EQ(LiteralFinder("x", true).find("abcX"), 3u);
}

TEST(SearchLines, HitTextIsTrimmedAndCutToCharacters) {
    // White space is trimmed from both ends, including the no-break space; the test expects the
    // three-byte sequences on each side of "x" on the next line to be trimmed as well.
    EXPECT_EQ(hit_text("  \t hello \xC2\xA0"), "hello");  // a no-break space is white space too
    EXPECT_EQ(hit_text("\xE3\x80\x80x\xE3\x80\x80"), "x");
    std::string long_line;
    for (int i = 0; i < 300; ++i) long_line += "\xC3\xA9";  // two bytes each
    // The cut counts characters, not bytes: 240 two-byte letters give 480 bytes, and 240 ASCII
    // letters give 240 bytes, so no character is split.
    EXPECT_EQ(hit_text(long_line).size(), 480u);
    EXPECT_EQ(hit_text(std::string(500, 'a')).size(), 240u);
}

TEST(Search, LinesEndingsAndNumbers) {
    TempTree t;
    t.write("crlf.txt", "one hit\r\ntwo\r\nthree hit\r\n");
    t.write("nolf.txt", "a\nlast hit");
    t.write("cr.txt", "mid\rhit here\n\nhit\n");
    EXPECT_EQ(where(search(t, "hit")),
              (std::vector<std::string>{"cr.txt:1:mid\rhit here", "cr.txt:3:hit", "crlf.txt:1:one hit",
                                        "crlf.txt:3:three hit", "nolf.txt:2:last hit"}));
    // the CR before an LF is not content: an end anchor matches before it
    EXPECT_EQ(where(search(t, "hit$", {true, true})),
              (std::vector<std::string>{"cr.txt:3:hit", "crlf.txt:1:one hit", "crlf.txt:3:three hit",
                                        "nolf.txt:2:last hit"}));
}

TEST(Search, WalkOrderSkippedFoldersLinksAndSizes) {
    TempTree t;
    t.write("b.txt", "needle");
    t.write("B.txt", "needle");
    t.write("a/z.txt", "needle");
    t.write("ab.txt", "needle");
    t.write("node_modules/x.js", "needle");
    t.write("src/target/y.rs", "needle");
    t.write("venv/v.py", "needle");
    // SEARCH_MAX_BYTES is inclusive: big-ok is exactly that size and is searched, while big-no is
    // one byte larger and skipped.
    t.write("big-ok.txt", std::string(SEARCH_MAX_BYTES - 6, 'x') + "needle");
    t.write("big-no.txt", std::string(SEARCH_MAX_BYTES - 5, 'x') + "needle");
    // A NUL byte marks a file as binary only near the start: at offset 100 the file is skipped, at
    // offset 9007 it is still searched.
    t.write("nul-late.txt", "needle\n" + std::string(9000, 'x') + std::string(1, '\0'));
    t.write("nul-early.txt", "needle\n" + std::string(93, 'x') + std::string(1, '\0'));
    // Neither link's path shows up in the results, so the search follows neither link to a file
    // nor link to a folder.
    t.link(t.path("b.txt"), "link-to-file.txt");
    t.link(t.path("a"), "link-to-folder");
    ASSERT_EQ(::mkfifo(t.path("fifo.txt").c_str(), 0600), 0);  // must never be opened for reading
    std::vector<std::string> paths;
    for (const auto& h : search(t, "needle")) paths.push_back(h.path);
    // Paths come in byte order: "B.txt" sorts before the lower-case names, and "a/z.txt" before
    // "ab.txt" because '/' sorts below 'b'. node_modules, venv and a nested target folder are all
    // skipped.
    EXPECT_EQ(paths, (std::vector<std::string>{"B.txt", "a/z.txt", "ab.txt", "b.txt", "big-ok.txt", "nul-late.txt"}));
}

TEST(Search, StopsAtFiveHundredHitsInWalkOrder) {
    TempTree t;
    std::string many;
    for (int i = 0; i < 300; ++i) many += "match\n";
    t.write("a.txt", many);
    t.write("b.txt", many);
    t.write("c.txt", many);
    auto hits = search(t, "match");
    ASSERT_EQ(hits.size(), HIT_LIMIT);
    EXPECT_EQ(hits[299].path, "a.txt");
    EXPECT_EQ(hits[300].path, "b.txt");
    EXPECT_EQ(hits.back().path, "b.txt");
    EXPECT_EQ(hits.back().line, 200u);
}

TEST(Search, UnsavedTextReplacesTheDiskCopyOnlyForFilesTheWalkReaches) {
    TempTree t;
    t.write("open.txt", "old words\n");
    t.write("binary.bin", std::string("\0needle", 7));
    t.write("node_modules/m.js", "x");
    // Editor text counts only for files the walk reaches and would search. binary.bin stays out as
    // a binary file, gone.txt isn't on disk and node_modules is skipped.
    UnsavedTexts unsaved = {{"open.txt", "fresh needle\nneedle again"},
                            {"binary.bin", "needle"},
                            {"gone.txt", "needle"},
                            {"node_modules/m.js", "needle"}};
    EXPECT_EQ(where(search(t, "needle", {}, unsaved)),
              (std::vector<std::string>{"open.txt:1:fresh needle", "open.txt:2:needle again"}));
    // Once open.txt has editor text, its disk copy "old words" is not searched at all.
    EXPECT_TRUE(search(t, "old", {}, unsaved).empty());
    EXPECT_EQ(t.read("open.txt"), "old words\n");
}

TEST(Search, InvalidUtf8IsSearchedWithReplacementCharacters) {
    TempTree t;
    t.write("latin1.txt", "caf\xE9 needle\n");
    // The invalid byte becomes U+FFFD in the hit text.
    EXPECT_EQ(where(search(t, "needle")), (std::vector<std::string>{"latin1.txt:1:caf\xEF\xBF\xBD needle"}));
    // Because the search runs on the converted text, the replacement character itself finds the
    // line.
    EXPECT_EQ(search(t, "\xEF\xBF\xBD").size(), 1u);  // the replacement character itself is found
    // A root that doesn't exist gives an empty result rather than an error.
    EXPECT_TRUE(fs_search(t.path("missing"), "x", {}, {})->empty());
    EXPECT_TRUE(fs_search(t.root(), "", {}, {})->empty());
}

// The numbers of the lines (LF cut, one CR before it dropped) that the pattern matches by itself.
std::vector<uint32_t> plain_matching_lines(const std::string& text, const RE2& pattern) {
    // Gives the numbers of the lines the pattern matches when each line is tested alone. For
    // "a\r\nb" the lines are "a" and "b"; a trailing LF starts no extra empty line, and empty text
    // has no lines.
    std::vector<uint32_t> out;
    size_t at = 0;
    uint32_t n = 0;
    while (at < text.size()) {
        size_t lf = text.find('\n', at);
        std::string line = text.substr(at, (lf == std::string::npos ? text.size() : lf) - at);
        // A CR is dropped only when an LF follows it, so a CR at the very end of the text stays
        // part of the last line.
        if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
        ++n;
        if (RE2::PartialMatch(line, pattern)) out.push_back(n);
        if (lf == std::string::npos) break;
        at = lf + 1;
    }
    return out;
}

// The search tests whole files before single lines; whatever the pattern, the lines it finds
// must be exactly those that plain line-by-line matching finds.
TEST(Search, WholeTextShortcutFindsExactlyTheMatchingLines) {
    // The text mixes CRLF and LF endings, a lone CR inside a line, an empty line, upper case,
    // non-ASCII letters for the "kelvin" and "sign" queries, and a last line with no line feed.
    const std::string text =
        "foo bar\r\n"
        "  foo\r\n"
        "bar foo\n"
        "foo mid\n"
        "\n"
        "x\rfoo\r\n"
        "FOO\n"
        "\xE2\x84\xAA" "elvin \xC5\xBF" "ign\n"
        "o\n"
        "b end";
    // Among these patterns are anchors with multi-line mode on and off, \A and \z, and patterns
    // that can run across a line end (\s+, [^x]+, \n, (?s).). A line counts as found only if the
    // pattern matches inside that line alone.
    const char* patterns[] = {"^foo",  "foo$",  "\\Afoo", "foo\\z",  "(?-m)^foo", "(?-m:^foo)",
                              "o\\s+b", "[^x]+", "\\bbar\\b", "^$|x",   "o$\\n?",   "kelvin",
                              "sign",   "^\\s*foo\\s*$", "end$", "\\Cfoo", "(?s).foo"};
    for (bool case_sensitive : {false, true}) {
        for (const char* p : patterns) {
            auto built = build_matcher(p, {case_sensitive, true});
            if (!built.ok()) continue;  // patterns that match empty text are refused anyway
            RE2::Options o;
            o.set_case_sensitive(case_sensitive);
            o.set_log_errors(false);
            // The reference pattern is matched against one line at a time, so its anchors and
            // classes can never see a neighbouring line.
            RE2 plain(p, o);
            auto expected = plain_matching_lines(text, plain);
            std::vector<uint32_t> got;
            // The callback returns true to keep receiving lines.
            for_each_matching_line(text, **built, [&](uint32_t line, std::string_view) {
                got.push_back(line);
                return true;
            });
            EXPECT_EQ(got, expected) << p << (case_sensitive ? " (case)" : "");
        }
    }
    // literal queries take the byte finders; the same rule holds
    for (const char* q : {"foo", "FOO", "kelvin", "sign", "o\r", "r\r\n", "end", "o b"}) {
        for (bool case_sensitive : {false, true}) {
            auto built = build_matcher(q, {case_sensitive, false});
            ASSERT_TRUE(built.ok());
            RE2::Options o;
            o.set_case_sensitive(case_sensitive);
            RE2 plain(RE2::QuoteMeta(q), o);
            auto expected = plain_matching_lines(text, plain);
            std::vector<uint32_t> got;
            for_each_matching_line(text, **built, [&](uint32_t line, std::string_view) {
                got.push_back(line);
                return true;
            });
            EXPECT_EQ(got, expected) << q << (case_sensitive ? " (case)" : "");
        }
    }
}

TEST(Search, ManyFilesInParallelKeepWalkOrder) {
    TempTree t;
    for (int d = 0; d < 20; ++d)
        for (int f = 0; f < 20; ++f) {
            // Files 0, 3, 6 and so on up to 18 in each folder hold one hit, seven per folder,
            // giving 140 in all.
            std::string body = (f % 3 == 0) ? "x\nhit " + std::to_string(d * 100 + f) + "\n" : "nothing\n";
            // Adding 100 gives every folder and file number three digits, so string order equals
            // numeric order.
            t.write("d" + std::to_string(100 + d) + "/f" + std::to_string(100 + f) + ".txt", body);
        }
    auto hits = search(t, "hit");
    ASSERT_EQ(hits.size(), 20u * 7u);
    // Paths must rise strictly, which shows that reading files in parallel still yields walk
    // order.
    for (size_t i = 1; i < hits.size(); ++i) EXPECT_LT(hits[i - 1].path, hits[i].path);
    // a newer search of the same root may end an older one early, never the newer one
    std::vector<SearchHit> a, b;
    std::thread first([&] { a = *fs_search(t.root(), "hit", {}, {}); });
    std::thread second([&] { b = *fs_search(t.root(), "hit", {}, {}); });
    first.join();
    second.join();
    // Two searches of the same root run at once; the older one may be cut short, so only the
    // larger result must be complete.
    EXPECT_EQ(std::max(a.size(), b.size()), hits.size());
    // A later search on its own still gets every hit.
    EXPECT_EQ(search(t, "hit").size(), hits.size());
}

TEST(SearchRecords, FindOptionsAndReplaceRequestTexts) {
    struct Case {
        const char* json;
        bool replace;  // which record
        const char* error;  // nullptr: accepted
    } cases[] = {
        {R"({"case":true})", false, nullptr},
        {R"({"regex":false,"other":1})", false, nullptr},
        {R"([true])", false, nullptr},
        {R"([true,false,true])", false, "invalid length 3, expected fewer elements in array"},
        {R"({"case":"yes"})", false, "invalid type: string \"yes\", expected a boolean"},
        {R"("x")", false, "invalid type: string \"x\", expected struct FindOptions"},
        {R"(5)", false, "invalid type: integer `5`, expected struct FindOptions"},
        {R"({"root":"/p","query":"q","replacement":""})", true, nullptr},
        {R"({"root":"/p","query":"q"})", true, "missing field `replacement`"},
        {R"({"query":1,"root":"/p"})", true, "invalid type: integer `1`, expected a string"},
        {R"({"root":"/p","query":"q","replacement":"","only":null,"dryRun":true})", true, nullptr},
        {R"({"root":"/p","query":"q","replacement":"","unsaved":{"a":1}})", true,
         "invalid type: integer `1`, expected a string"},
        {R"({"root":"/p","query":"q","replacement":"","options":"x"})", true,
         "invalid type: string \"x\", expected struct FindOptions"},
        {R"(["/p","q"])", true, "invalid length 2, expected struct ReplaceRequest with 7 elements"},
        {R"(["/p","q","r",[true,true],["a"],{},true])", true, nullptr},
        {R"(["/p","q","r",[true,true],["a"],{},true,1])", true, "invalid length 8, expected fewer elements in array"},
        {R"(null)", true, "invalid type: null, expected struct ReplaceRequest"},
    };
    for (const auto& c : cases) {
        auto v = Json::parse(c.json);
        auto bad = c.replace ? check_replace_request(v) : check_find_options(v);
        if (c.error) {
            ASSERT_TRUE(bad.has_value()) << c.json;
            EXPECT_EQ(*bad, c.error) << c.json;
        } else {
            // No error is expected for an accepted text.
            EXPECT_FALSE(bad.has_value()) << c.json << ": " << *bad;
        }
    }
    // In the array form the positions are root, query, replacement, options, only, unsaved and dry
    // run.
    auto r = replace_request_of(Json::parse(R"(["/p","q","r",[true,true],["a"],{"a":"t"},true])"));
    EXPECT_TRUE(r.options.case_sensitive && r.options.regex && r.dry_run);
    ASSERT_TRUE(r.only.has_value());
    EXPECT_EQ(r.unsaved.at("a"), "t");
}

}  // namespace
