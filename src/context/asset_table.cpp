/*
 * Serves the embedded front end at run time. A request path is normalised and matched against the
 * file map with fallbacks, and the matching entry's brotli stream is decoded into memory. Each
 * page is served with a security policy made from the base policy plus the table's hashes, and
 * each file with a MIME type taken from its extension. Every lookup goes through the perfect-hash
 * maps, which compare the stored path before returning an entry, so a key that only hashes to an
 * occupied slot still misses.
 */
#include "context/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kelvo {

std::optional<std::string> brotli_decode(const unsigned char* data, size_t size) {
    // The decoder state is released by its destroy function on every return path, including the
    // early failures below.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> st(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!st) return std::nullopt;
    std::string out;
    size_t avail_in = size;
    const uint8_t* next_in = data;
    // Output is drained in 64 KiB chunks. The whole input is offered at once, so any result other
    // than success or a request for more output means a damaged stream or one that ends early.
    uint8_t buf[64 * 1024];
    for (;;) {
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        auto r = BrotliDecoderDecompressStream(st.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buf), sizeof buf - avail_out);
        // Success with input bytes left over means data trails the stream, and that is rejected
        // rather than ignored.
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return avail_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // an error, or input that ends before the stream does
        return std::nullopt;
    }
}

std::optional<std::string> AssetTable::get_asset(std::string_view key) const {
    const AssetEntry* e = files.find(key);
    if (!e) return std::nullopt;
    return brotli_decode(e->data, e->size);
}

void AssetTable::iter_assets(
    const std::function<void(std::string_view, const unsigned char*, size_t)>& fn) const {
    // The stored compressed bytes are handed out without decoding, in the entries array's slot
    // order.
    for (uint32_t i = 0; i < files.entries_len; ++i) fn(files.entries[i].path, files.entries[i].data, files.entries[i].size);
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view page) const {
    // The global script hashes come first, so every page allows every bundled script; a page
    // missing from the map gets only these.
    std::vector<PolicyHash> out(script_hashes, script_hashes + script_hashes_len);
    if (const PageHashesEntry* e = page_hashes.find(page)) out.insert(out.end(), e->hashes, e->hashes + e->count);
    return out;
}

std::optional<std::string> resolve_asset_key(const AssetTable& table, std::string_view url_path) {
    std::string key;
    size_t i = 0;
    // Runs of slashes collapse and a trailing slash is dropped. "//js//main.js/" becomes
    // "/js/main.js", and both "" and "/" become the empty key.
    while (i < url_path.size()) {
        size_t j = url_path.find('/', i);
        if (j == std::string_view::npos) j = url_path.size();
        if (j > i) {
            key += '/';
            key.append(url_path.substr(i, j - i));
        }
        i = j + 1;
    }
    // For "/docs" the candidates are "/docs", "/docs.html", "/docs/index.html" and then
    // "/index.html". An empty key tries "" and ".html" first. The result is nothing only when the
    // table has no "/index.html".
    for (const std::string& k : {key, key + ".html", key + "/index.html", std::string("/index.html")})
        if (table.files.find(k)) return k;
    return std::nullopt;
}

std::string page_policy(const std::string& csp, const std::vector<PolicyHash>& hashes) {
    std::string out;
    size_t i = 0;
    // Using `<=` gives one more pass for the text after the last ';', even when it is empty, so a
    // trailing ';' and an empty policy come back unchanged.
    while (i <= csp.size()) {
        size_t j = csp.find(';', i);
        if (j == std::string::npos) j = csp.size();
        std::string part = csp.substr(i, j - i);
        // The directive name is the part's first word once leading spaces are dropped.
        std::string name = part.substr(part.find_first_not_of(' ') == std::string::npos ? part.size() : part.find_first_not_of(' '));
        name = name.substr(0, name.find(' '));
        std::string extra;
        bool script = name == "script-src", style = name == "style-src";
        // Script hashes go to script-src and style hashes to style-src, unless that directive
        // already holds 'unsafe-inline'. Every other directive passes through untouched.
        if ((script || style) && !(style && part.find("'unsafe-inline'") != std::string::npos)) {
            for (const auto& h : hashes)
                if ((h.kind == HashKind::Script) == script) extra += " " + std::string(h.text);
        }
        if (!extra.empty()) {
            // Hashes are spliced in before any trailing spaces, so " script-src 'self' " with hash
            // H becomes " script-src 'self' H ", keeping the spacing around ';'.
            size_t end = part.find_last_not_of(' ');
            std::string trail = end == std::string::npos ? "" : part.substr(end + 1);
            part = (end == std::string::npos ? part : part.substr(0, end + 1)) + extra + trail;
        }
        out += part;
        // A ';' is put back only where the input had one.
        if (j < csp.size()) out += ';';
        i = j + 1;
    }
    return out;
}

std::string mime_type_for(std::string_view path) {
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},        {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},   {".css", "text/css"},          {".json", "application/json"},
        {".map", "application/json"},  {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"},       {".ico", "image/x-icon"},      {".woff", "font/woff"},
        {".woff2", "font/woff2"},      {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},        {".md", "text/markdown"},
        {".ts", "text/plain"},         {".xml", "application/xml"},
    };
    // Only the last path component's extension counts, so "/a.d/file" has none.
    size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    // The check dot > 0 leaves names such as ".htaccess" as application/octet-stream. The
    // extension is lower-cased first, so "/LOGO.PNG" gets image/png.
    if (dot != std::string_view::npos && dot > 0) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        for (const auto& [e, type] : kTypes)
            if (e == ext) return std::string(type);
    }
    return "application/octet-stream";
}

}  // namespace kelvo
