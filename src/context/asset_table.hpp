// The front end embedded in the executable: a static perfect-hash map from a path key
// ("/index.html", "/js/main.js") to the file's brotli stream, the policy hashes of every script,
// and a second map from each HTML page to the hashes of its own inline scripts and styles.
// Built from ui/ when the program is built; nothing is read from disk at run time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/phf.hpp"

namespace kelvo {

enum class HashKind { Script, Style };

// A content-security-policy source expression: "'sha256-" + base64 digest + "'".
struct PolicyHash {
    HashKind kind;
    std::string_view text;
};

struct AssetEntry {
    std::string_view path;
    const unsigned char* data;  // one brotli stream
    size_t size;
};

struct PageHashesEntry {
    std::string_view path;
    const PolicyHash* hashes;
    size_t count;
};

// A static perfect-hash map: entries sit at the slot their key hashes to.
template <class Entry>
struct PhfMap {
    uint64_t seed = 0;
    const phf::Pair* pairs = nullptr;
    uint32_t pairs_len = 0;
    const Entry* entries = nullptr;
    uint32_t entries_len = 0;

    const Entry* find(std::string_view key) const {
        if (pairs_len == 0 || entries_len == 0) return nullptr;
        const Entry& e = entries[phf::slot(phf::hash(seed, key), pairs, pairs_len, entries_len)];
        return e.path == key ? &e : nullptr;
    }
};

struct AssetTable {
    PhfMap<AssetEntry> files;
    const PolicyHash* script_hashes = nullptr;  // sorted by text
    size_t script_hashes_len = 0;
    PhfMap<PageHashesEntry> page_hashes;

    // The file's decompressed bytes; nothing for an unknown key or a damaged stream.
    std::optional<std::string> get_asset(std::string_view key) const;
    // Every entry's path and stored (compressed) bytes, in entry order.
    void iter_assets(const std::function<void(std::string_view path, const unsigned char* data, size_t size)>& fn) const;
    size_t asset_count() const { return files.entries_len; }
    // The script hashes, then the page's own inline hashes (none for a page not in the map).
    std::vector<PolicyHash> policy_hashes(std::string_view page) const;
};

// The table generated from ui/ at build time (static data only).
AssetTable embedded_asset_table();

// Decodes one whole brotli stream; nothing when it is damaged or ends early.
std::optional<std::string> brotli_decode(const unsigned char* data, size_t size);

// The key a request path is served from: the path itself, then with ".html", then with
// "/index.html", and last "/index.html", so every unknown page path shows the page.
// `path` is the URL path ("/js/main.js"); empty components are dropped.
std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view url_path);

// The policy a page is served with: the page's script hashes added to script-src. Style hashes
// are added to style-src only when it does not allow inline styles already (a hash there would
// switch 'unsafe-inline' off and break every style attribute).
std::string page_policy(const std::string& csp, const std::vector<PolicyHash>& hashes);

// The MIME type a path is served with.
std::string mime_type_for(std::string_view path);

}  // namespace kelvo
