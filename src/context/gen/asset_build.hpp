// Build-time work on the front-end folder: compression, policy hashes, inline-script scanning
// and the choice of a perfect-hash layout. Used by the asset generator and by its tests; the
// program itself never links this.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/asset_table.hpp"
#include "context/phf.hpp"

namespace kelvo::assetgen {

// "'sha256-" + base64 of the SHA-256 digest of `text` with every CR LF read as LF + "'".
std::string policy_hash(std::string_view text);

// One whole brotli stream for `bytes`.
std::string brotli_encode(std::string_view bytes, int quality, int window_bits);

struct InlineHash {
    HashKind kind;
    std::string text;
};
// The policy hashes of a page's inline <script> elements (those without a src attribute) and
// of its <style> elements, in document order.
std::vector<InlineHash> inline_hashes(std::string_view html);

struct Layout {
    uint64_t seed = 0;
    std::vector<phf::Pair> pairs;   // one pair per five keys, rounded up
    std::vector<size_t> slot_key;   // for each slot, the index of the key placed there
};
// A seed and displacement pairs under which every key lands in a slot of its own.
// Keys must be distinct; no keys gives an empty layout.
Layout build_layout(const std::vector<std::string>& keys);

struct UiFile {
    std::string key;                // "/js/main.js"
    std::filesystem::path source;
};
// Every regular file under the front-end folder that ships with the page, sorted by key.
// The page's own unit tests (the top-level tests/ folder) do not ship.
std::vector<UiFile> list_ui_files(const std::filesystem::path& ui_dir);

bool is_script_key(std::string_view key);
bool is_html_key(std::string_view key);

}  // namespace kelvo::assetgen
