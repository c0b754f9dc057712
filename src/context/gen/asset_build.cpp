/*
 * Build-time helpers that turn the ui/ directory into the embedded asset table. They list its
 * files with their keys, brotli-compress bytes, and compute the hash source expressions a security
 * policy needs for inline scripts and styles. build_layout searches for a seed and per-bucket
 * displacement pairs until each key lands in its own one of n slots. PhfMap::find depends on that
 * layout at run time.
 */
#include "context/gen/asset_build.hpp"

#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <numeric>
#include <stdexcept>

namespace kelvo::assetgen {

std::string policy_hash(std::string_view text) {
    std::string lf;
    lf.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Each CRLF becomes LF before hashing and a lone CR is kept, so a file with CRLF line ends
        // hashes the same as its LF copy.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        lf += text[i];
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    // Standard base64 with padding, wrapped as 'sha256-…' including the quotes.
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string brotli_encode(std::string_view bytes, int quality, int window_bits) {
    size_t cap = BrotliEncoderMaxCompressedSize(bytes.size());
    // A zero bound from the size estimate falls back to the input size plus 1024 bytes. Quality
    // and window bits pass through unchecked, and a failed compression throws.
    if (cap == 0) cap = bytes.size() + 1024;
    std::string out(cap, '\0');
    size_t size = cap;
    if (!BrotliEncoderCompress(quality, window_bits, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli compression failed");
    out.resize(size);
    return out;
}

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// True when the tag text (between "<script" and ">") names a src attribute.
bool has_src_attribute(std::string_view tag) {
    std::string t = lower(tag);
    for (size_t p = t.find("src"); p != std::string::npos; p = t.find("src", p + 1)) {
        // "src" must start a word and be followed, after optional spaces, by the end of the tag,
        // '=', '>' or '/'. So ` type="module" src="a.js"` matches, while `data-src="a"` and
        // `srcset="a"` do not.
        bool starts = p > 0 && std::isspace(static_cast<unsigned char>(t[p - 1]));
        size_t q = p + 3;
        while (q < t.size() && std::isspace(static_cast<unsigned char>(t[q]))) ++q;
        if (starts && (q >= t.size() || t[q] == '=' || t[q] == '>' || t[q] == '/' ||
                       std::isspace(static_cast<unsigned char>(t[q]))))
            return true;
    }
    return false;
}

}  // namespace

std::vector<InlineHash> inline_hashes(std::string_view html) {
    std::vector<InlineHash> out;
    // Tags are searched in a lower-cased copy whose offsets equal those of html. Tags are found in
    // any case, while hashes use the original bytes.
    std::string low = lower(html);
    size_t pos = 0;
    for (;;) {
        size_t s = low.find("<script", pos);
        size_t y = low.find("<style", pos);
        // Whichever tag starts first is handled; a kind that is absent gives npos and so loses the
        // min.
        size_t at = std::min(s, y);
        if (at == std::string::npos) break;
        bool script = at == s;
        size_t name_end = at + (script ? 7 : 6);
        // "<scripts>" or "<styled>" are other elements
        if (name_end < low.size() && !std::isspace(static_cast<unsigned char>(low[name_end])) &&
            low[name_end] != '>' && low[name_end] != '/') {
            pos = name_end;
            continue;
        }
        size_t gt = low.find('>', name_end);
        // An unclosed start tag or a missing close tag ends the scan, so nothing after it is
        // hashed.
        if (gt == std::string::npos) break;
        std::string close = script ? "</script" : "</style";
        size_t end = low.find(close, gt + 1);
        if (end == std::string::npos) break;
        std::string_view tag = html.substr(name_end, gt - name_end);
        std::string_view body = html.substr(gt + 1, end - gt - 1);
        // External scripts and empty bodies give no hash; style blocks are hashed whatever their
        // attributes.
        if (!(script && has_src_attribute(tag)) && !body.empty())
            out.push_back({script ? HashKind::Script : HashKind::Style, policy_hash(body)});
        // Scanning resumes after the closing tag's name, so markup-like text inside a script body
        // is never taken as a new tag.
        pos = end + close.size();
    }
    return out;
}

Layout build_layout(const std::vector<std::string>& keys) {
    Layout layout;
    const size_t n = keys.size();
    if (n == 0) return layout;
    // Buckets hold about five keys each, rounded up: 12 keys give 3 buckets, 1 key gives 1.
    const size_t buckets_len = (n + 4) / 5;
    // Each failed attempt derives the next seed with phf::mix and starts the whole placement
    // again.
    for (uint64_t seed = 0x6b656c766f000001ull;; seed = phf::mix(seed)) {
        std::vector<phf::Hashes> hashes;
        hashes.reserve(n);
        for (const auto& k : keys) hashes.push_back(phf::hash(seed, k));
        std::vector<std::vector<size_t>> buckets(buckets_len);
        for (size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_len].push_back(i);
        std::vector<size_t> order(buckets_len);
        std::iota(order.begin(), order.end(), 0);
        // The largest buckets are placed first, while most slots are still free. The stable sort
        // keeps ties in bucket-index order, so the same keys always give the same layout.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return buckets[a].size() > buckets[b].size(); });

        std::vector<phf::Pair> pairs(buckets_len, {0, 0});
        std::vector<size_t> slot_key(n, SIZE_MAX);
        // Stamping try_mark with a fresh generation for each candidate pair detects two keys of
        // one bucket landing on the same slot, without clearing an array on every try.
        std::vector<uint64_t> try_mark(n, 0);
        uint64_t generation = 0;
        bool all_placed = true;
        for (size_t b : order) {
            if (buckets[b].empty()) continue;
            bool placed = false;
            // Every pair with both values below n is tried, up to n² candidates per bucket, and
            // the first that gives each key a free, distinct slot wins. The candidate is passed to
            // phf::slot as a one-pair table.
            for (uint32_t d1 = 0; d1 < n && !placed; ++d1) {
                for (uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                    ++generation;
                    bool fits = true;
                    for (size_t k : buckets[b]) {
                        phf::Pair p{d1, d2};
                        uint32_t s = phf::slot(hashes[k], &p, 1, static_cast<uint32_t>(n));
                        if (slot_key[s] != SIZE_MAX || try_mark[s] == generation) {
                            fits = false;
                            break;
                        }
                        try_mark[s] = generation;
                    }
                    if (!fits) continue;
                    pairs[b] = {d1, d2};
                    for (size_t k : buckets[b]) {
                        phf::Pair p{d1, d2};
                        slot_key[phf::slot(hashes[k], &p, 1, static_cast<uint32_t>(n))] = k;
                    }
                    placed = true;
                }
            }
            // One bucket that fits nowhere abandons the current seed.
            if (!placed) {
                all_placed = false;
                break;
            }
        }
        if (!all_placed) continue;
        layout.seed = seed;
        layout.pairs = std::move(pairs);
        layout.slot_key = std::move(slot_key);
        return layout;
    }
}

std::vector<UiFile> list_ui_files(const std::filesystem::path& ui_dir) {
    namespace fs = std::filesystem;
    std::vector<UiFile> out;
    // A missing ui/ directory, or a path that is not a directory, yields an empty list.
    if (!fs::is_directory(ui_dir)) return out;
    for (auto it = fs::recursive_directory_iterator(ui_dir, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
        fs::path rel = fs::relative(it->path(), ui_dir);
        // Only a top-level "tests" directory is skipped, together with its contents; nested
        // "tests" directories are listed.
        if (it->is_directory() && it.depth() == 0 && rel == "tests") {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        std::string key;
        // Keys are built from the relative path's components, so ui/js/main.js becomes
        // "/js/main.js", the form resolve_asset_key produces.
        for (const auto& part : rel) key += "/" + part.string();
        out.push_back({key, it->path()});
    }
    // Sorting by key bytes makes the order independent of directory iteration order.
    std::sort(out.begin(), out.end(), [](const UiFile& a, const UiFile& b) { return a.key < b.key; });
    return out;
}

bool is_script_key(std::string_view key) {
    // The suffix tests are case-sensitive, unlike mime_type_for, so "/A.JS" is not a script key.
    return key.ends_with(".js") || key.ends_with(".mjs");
}

bool is_html_key(std::string_view key) {
    return key.ends_with(".html") || key.ends_with(".htm");
}

}  // namespace kelvo::assetgen
