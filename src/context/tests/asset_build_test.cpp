/*
 * Unit tests of the build-time helpers. They cover the policy hash, brotli round trips through
 * brotli_decode, and the perfect-hash layout read back through PhfMap. They also cover the scan
 * for inline elements and the listing of the front-end folder, including which files it leaves
 * out.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "context/gen/asset_build.hpp"

using namespace kelvo;
using namespace kelvo::assetgen;

TEST(PolicyHash, Sha256InBase64AndCrLfReadAsLf) {
    EXPECT_EQ(policy_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(policy_hash("a\r\nb\r\n"), policy_hash("a\nb\n"));
    EXPECT_NE(policy_hash("a\rb"), policy_hash("a\nb"));  // a lone CR stays
    // 53 is 8 characters for "'sha256-", plus 44 base64 characters for a 32-byte digest, plus 1
    // closing quote.
    EXPECT_EQ(policy_hash("x").size(), 53u);
}

TEST(Brotli, RoundTripsAndRefusesDamage) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i % 97) + "\n";
    // Qualities 0, 4 and 11 cover the low end, a middle value and the top of brotli's range.
    for (int q : {0, 4, 11}) {
        auto packed = brotli_encode(text, q, 22);
        auto back = brotli_decode(reinterpret_cast<const unsigned char*>(packed.data()), packed.size());
        ASSERT_TRUE(back) << q;
        EXPECT_EQ(*back, text);
        auto cut = brotli_decode(reinterpret_cast<const unsigned char*>(packed.data()), packed.size() / 2);
        EXPECT_FALSE(cut) << "a stream that ends early gives nothing";
        // Bytes after the end of an otherwise complete stream are refused too.
        std::string extra = packed + "junk";
        EXPECT_FALSE(brotli_decode(reinterpret_cast<const unsigned char*>(extra.data()), extra.size()));
    }
    auto empty = brotli_encode("", 11, 22);
    EXPECT_EQ(brotli_decode(reinterpret_cast<const unsigned char*>(empty.data()), empty.size()), std::string());
    const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_FALSE(brotli_decode(garbage, sizeof garbage));
}

TEST(PerfectHash, EveryKeyGetsASlotOfItsOwnAndOthersFindNothing) {
    // The sizes 5 and 6 straddle the rounding of pairs: 5 keys give (5+4)/5 = 1 pair, 6 keys give
    // 2, and 0 keys give none.
    for (size_t n : {0u, 1u, 2u, 5u, 6u, 176u, 1500u}) {
        std::vector<std::string> keys;
        for (size_t i = 0; i < n; ++i) keys.push_back("/vendor/monaco/vs/file" + std::to_string(i) + ".js");
        auto layout = build_layout(keys);
        EXPECT_EQ(layout.pairs.size(), (n + 4) / 5);
        ASSERT_EQ(layout.slot_key.size(), n);
        std::vector<AssetEntry> entries;
        // Entries are ordered by slot exactly as the generator writes kFiles.
        for (size_t k : layout.slot_key) entries.push_back({keys[k], nullptr, 0});
        PhfMap<AssetEntry> map{layout.seed, layout.pairs.data(), static_cast<uint32_t>(layout.pairs.size()),
                               entries.data(), static_cast<uint32_t>(entries.size())};
        for (const auto& k : keys) {
            const AssetEntry* e = map.find(k);
            ASSERT_TRUE(e) << k;
            EXPECT_EQ(e->path, k);
        }
        for (size_t i = 0; i < n; ++i)
            EXPECT_FALSE(map.find("/vendor/monaco/vs/file" + std::to_string(i) + ".jx"));
        EXPECT_FALSE(map.find("/other"));
    }
}

TEST(InlineHashes, FindsInlineScriptsAndStylesOnly) {
    struct Case {
        const char* html;
        std::vector<std::pair<HashKind, std::string>> want;
    } cases[] = {
        {"<html><script src=\"js/main.js\" type=module></script></html>", {}},
        {"<script>a()</script>", {{HashKind::Script, "a()"}}},
        {"<SCRIPT type=\"module\">b()</SCRIPT><style>p{}</style>", {{HashKind::Script, "b()"}, {HashKind::Style, "p{}"}}},
        {"<script data-src=\"x\">c()</script>", {{HashKind::Script, "c()"}}},
        {"<scripts>no</scripts><styled>no</styled>", {}},
        {"<script>\r\nd()\r\n</script>", {{HashKind::Script, "\nd()\n"}}},
        {"<script>unclosed", {}},
    };
    // Each expected text is hashed here. A case thus also checks that CR LF is read as LF before
    // hashing and that an unclosed element yields nothing.
    for (const auto& c : cases) {
        auto got = inline_hashes(c.html);
        ASSERT_EQ(got.size(), c.want.size()) << c.html;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.want[i].first) << c.html;
            EXPECT_EQ(got[i].text, policy_hash(c.want[i].second)) << c.html;
        }
    }
}

TEST(UiFiles, ListsTheFolderWithoutThePageTests) {
    namespace fs = std::filesystem;
    // The process id keeps parallel test runs from sharing a folder.
    fs::path dir = fs::temp_directory_path() / ("kelvo-ui-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    for (const char* f : {"index.html", "js/main.js", "vendor/.stamp", "tests/a.test.mjs", "js/tests/keep.js"}) {
        fs::create_directories((dir / f).parent_path());
        std::ofstream(dir / f) << "x";
    }
    std::vector<std::string> keys;
    for (const auto& f : list_ui_files(dir)) keys.push_back(f.key);
    // Only the top-level tests/ folder is dropped. js/tests stays, and dot files are kept.
    EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/js/main.js", "/js/tests/keep.js", "/vendor/.stamp"}));
    // A missing folder yields an empty list rather than an error.
    EXPECT_TRUE(list_ui_files(dir / "missing").empty());
    fs::remove_all(dir);
}
