// The embedded table against the front-end folder it was generated from.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "context/asset_table.hpp"
#include "context/gen/asset_build.hpp"

using namespace kelvo;
namespace fs = std::filesystem;

namespace {

// Every file under ui/ except the page's own unit tests, by key, counted from the folder.
std::map<std::string, fs::path> files_on_disk() {
    std::map<std::string, fs::path> out;
    // KELVO_UI_DIR comes from the build. Without that folder the map is empty, and the tests
    // compare against nothing on disk.
    const fs::path ui = KELVO_UI_DIR;
    if (!fs::exists(ui)) return out;
    for (auto it = fs::recursive_directory_iterator(ui); it != fs::recursive_directory_iterator(); ++it) {
        auto rel = fs::relative(it->path(), ui);
        // Only a tests folder directly under ui/ is skipped. disable_recursion_pending stops the
        // iterator from descending into it, so deeper tests folders are still counted.
        if (it.depth() == 0 && rel == "tests") {
            it.disable_recursion_pending();
            continue;
        }
        // Keys are "/" plus the path relative to ui/ with forward slashes, the same form
        // list_ui_files gives.
        if (it->is_regular_file()) out["/" + rel.generic_string()] = it->path();
    }
    return out;
}

std::string read(const fs::path& p) {
    // There is no open check, so an unreadable file reads as empty.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(EmbeddedAssets, EveryFileOfTheFolderIsServedByteForByte) {
    auto table = embedded_asset_table();
    auto disk = files_on_disk();
    // The counts are compared first, so the per-key checks below also prove the table holds no
    // extra entries.
    ASSERT_EQ(table.asset_count(), disk.size());
    size_t scripts = 0;
    for (const auto& [key, path] : disk) {
        auto bytes = table.get_asset(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read(path)) << key;
        // The table is expected to hold exactly one script hash per .js or .mjs file.
        if (key.ends_with(".js") || key.ends_with(".mjs")) ++scripts;
    }
    std::set<std::string> seen;
    // iter_assets must visit every entry; a repeated or skipped path would leave the set smaller
    // than the disk count.
    table.iter_assets([&](std::string_view path, const unsigned char*, size_t) { seen.insert(std::string(path)); });
    EXPECT_EQ(seen.size(), disk.size());
    EXPECT_EQ(table.script_hashes_len, scripts);
    // The script hashes must be stored in nondecreasing order of their text.
    for (size_t i = 1; i < table.script_hashes_len; ++i)
        EXPECT_LE(table.script_hashes[i - 1].text, table.script_hashes[i].text);
}

TEST(EmbeddedAssets, UnknownKeysFindNothing) {
    auto table = embedded_asset_table();
    auto disk = files_on_disk();
    std::vector<std::string> unknown = {"", "/", "/no/such/file.js", "/index.htm", "/INDEX.HTML", "//index.html"};
    for (const auto& [key, _] : disk) {
        // Adds each real key without its leading slash, and each key with its last character
        // swapped at the same length, e.g. "/index.html" becomes "/index.htmx".
        unknown.push_back(key.substr(1));  // no leading "/"
        std::string other = key;
        other.back() = other.back() == 'x' ? 'y' : 'x';  // same length, other bytes
        // A swapped key that happens to exist on disk is not added.
        if (!disk.count(other)) unknown.push_back(other);
    }
    for (const auto& k : unknown)
        if (!disk.count(k)) {
            EXPECT_FALSE(table.get_asset(k)) << k;
        }
}

TEST(EmbeddedAssets, PolicyHashesAreTheScriptsPlusThePagesOwn) {
    auto table = embedded_asset_table();
    for (const auto& [key, path] : files_on_disk()) {
        if (!assetgen::is_html_key(key)) continue;
        auto own = assetgen::inline_hashes(read(path));
        auto all = table.policy_hashes(key);
        // A page's list is every script hash followed by that page's own inline hashes in document
        // order.
        ASSERT_EQ(all.size(), table.script_hashes_len + own.size()) << key;
        for (size_t i = 0; i < own.size(); ++i) EXPECT_EQ(all[table.script_hashes_len + i].text, own[i].text);
    }
    // A key the page map does not hold still gets all the script hashes.
    EXPECT_EQ(table.policy_hashes("/not-a-page.html").size(), table.script_hashes_len);
}

TEST(AssetKeys, RequestPathsFallBackToThePage) {
    const unsigned char stream[] = {0x06};  // brotli stream of no bytes
    const phf::Pair pair{0, 0};
    std::vector<std::string> keys = {"/index.html", "/docs.html", "/guide/index.html", "/js/main.js"};
    auto layout = assetgen::build_layout(keys);
    // A four-key table is built by hand, with every entry pointing at the same stream.
    std::vector<AssetEntry> entries;
    for (size_t k : layout.slot_key) entries.push_back({keys[k], stream, sizeof stream});
    AssetTable t;
    t.files = {layout.seed, layout.pairs.data(), static_cast<uint32_t>(layout.pairs.size()), entries.data(),
               static_cast<uint32_t>(entries.size())};
    (void)pair;
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {{"/", "/index.html"},          {"", "/index.html"},
                 {"/js/main.js", "/js/main.js"}, {"/js//main.js", "/js/main.js"},
                 {"/docs", "/docs.html"},        {"/guide", "/guide/index.html"},
                 {"/guide/", "/guide/index.html"}, {"/missing.js", "/index.html"}};
    // An empty path and "/" give the index page, and doubled slashes collapse. "/docs" finds
    // "/docs.html", while "/guide" with or without a trailing slash finds "/guide/index.html". An
    // unknown path falls back to "/index.html".
    for (const auto& c : cases) EXPECT_EQ(resolve_asset_key(t, c.url).value_or("-"), c.key) << c.url;
    // get_asset decodes the stored stream, which here gives an empty string.
    EXPECT_EQ(t.get_asset("/js/main.js"), std::string());
    // A table with no files has no fallback page, so nothing resolves.
    EXPECT_FALSE(resolve_asset_key(AssetTable{}, "/"));
}

TEST(AssetKeys, MimeTypes) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {{"/index.html", "text/html"},
                 {"/js/main.js", "text/javascript"},
                 {"/vendor/xterm/xterm.mjs", "text/javascript"},
                 {"/app.css", "text/css"},
                 {"/logo.svg", "image/svg+xml"},
                 {"/vendor/monaco/vs/x.d.ts", "text/plain"},
                 {"/font.WOFF2", "font/woff2"},
                 {"/data.json", "application/json"},
                 {"/vendor/.stamp", "application/octet-stream"},
                 {"/noext", "application/octet-stream"}};
    // Extensions compare without regard to case, and .d.ts is served as text/plain. A dot file or
    // a name without an extension gets application/octet-stream.
    for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.type) << c.path;
}

TEST(AssetKeys, PagePolicyAddsScriptHashesToScriptSrc) {
    const std::string csp = "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: ";
    std::vector<PolicyHash> hashes = {{HashKind::Script, "'sha256-A='"}, {HashKind::Script, "'sha256-B='"},
                                      {HashKind::Style, "'sha256-S='"}};
    // Script hashes are appended to script-src. The style hash is not added where style-src
    // already has 'unsafe-inline', which browsers ignore once a hash is present.
    EXPECT_EQ(page_policy(csp, hashes),
              "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; style-src 'self' 'unsafe-inline'; "
              "connect-src 'self' ipc: ");
    EXPECT_EQ(page_policy(csp, {}), csp);
    // Without 'unsafe-inline' the style hash is appended. A policy lacking the matching directive
    // is left unchanged.
    EXPECT_EQ(page_policy("style-src 'self'", hashes), "style-src 'self' 'sha256-S='");
    EXPECT_EQ(page_policy("img-src 'self'", hashes), "img-src 'self'");
}
