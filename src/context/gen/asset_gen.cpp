// kelvo-asset-gen UI_DIR OUT_CPP OUT_BLOB QUALITY
// Turns the front-end folder into the embedded asset table: every file compressed as one brotli
// stream into OUT_BLOB (included into the program by the assembler), and OUT_CPP with the two
// perfect-hash maps and the policy hashes over it. Files are compressed in parallel, largest
// first, and each compressed stream is kept in a cache beside OUT_BLOB by content, so a change to
// one file recompresses only that file.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <sodium.h>

#include <future>
#include <map>
#include <mutex>
#include <set>

#include "context/gen/asset_build.hpp"

using namespace kelvo;
using namespace kelvo::assetgen;
namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes. A missing or unreadable file throws, and the worker loop
// turns that into the run's failure message.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A C++ string literal for any bytes (octal escapes never run into the next character).
std::string literal(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7f || c == '?') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Used to put the blob's absolute path into the .incbin directive. That directive is itself
// written inside a C++ string literal, so quote and backslash characters get extra backslashes.
std::string asm_path(const std::string& p) {
    std::string out;
    for (char c : p) {
        if (c == '"' || c == '\\') out += "\\\\";
        out += c;
    }
    return out;
}

// Holds one file's results from the worker threads: its key, its compressed stream, and the policy
// hashes computed from the uncompressed bytes. Each worker writes only the entry at its own file
// index, so no lock guards this vector.
struct Packed {
    std::string key;
    std::string stored;
    std::string script_hash;            // scripts only
    std::vector<InlineHash> inline_hashes;  // pages only
};

// Builds the cache file name from the hex SHA-256 of the uncompressed bytes followed by the
// quality, e.g. 64 hex digits then ".q11.br" at quality 11. Equal content at another quality gets
// another name, so a cached stream is reused only when both content and quality match.
std::string content_key(const std::string& bytes, int quality) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[sizeof d * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, d, sizeof d);
    return std::string(hex) + ".q" + std::to_string(quality) + ".br";
}

void write_file(const fs::path& p, const std::string& bytes) {
    fs::path tmp = p;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
}

// Spells the enum value as qualified source text for the generated file; any kind other than
// Script is written as Style.
const char* kind_name(HashKind k) { return k == HashKind::Script ? "kelvo::HashKind::Script" : "kelvo::HashKind::Style"; }

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage exits with 2, any later failure with 1, success with 0.
    if (argc != 5) {
        std::fprintf(stderr, "usage: kelvo-asset-gen UI_DIR OUT_CPP OUT_BLOB QUALITY\n");
        return 2;
    }
    try {
        const fs::path ui_dir = argv[1];
        const std::string out_cpp = argv[2], out_blob = argv[3];
        // Clamps to brotli's quality range of 0 to 11. Text that is not a number reads as 0
        // through atoi.
        const int quality = std::clamp(std::atoi(argv[4]), 0, 11);
        auto files = list_ui_files(ui_dir);
        // The cache folder sits beside the blob, named after it with .cache appended.
        const fs::path cache = fs::path(out_blob + ".cache");
        fs::create_directories(cache);

        // the biggest files take longest: start them first
        std::vector<size_t> order(files.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::vector<uintmax_t> sizes;
        for (const auto& f : files) sizes.push_back(fs::file_size(f.source));
        // Sorts positions in files, largest first. The sort is not stable, so equal sizes run in
        // any order. This affects only scheduling, because every result is stored at the file's
        // own index i.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return sizes[a] > sizes[b]; });

        std::vector<Packed> packed(files.size());
        std::vector<std::string> cache_names(files.size());
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::string failure;
        std::mutex failure_lock;
        std::mutex streams_lock;
        std::map<std::string, std::shared_future<std::string>> streams;
        auto work = [&] {
            // fetch_add hands each position of order to exactly one thread, and a thread stops
            // once the counter passes the file count.
            for (size_t n; (n = next.fetch_add(1)) < files.size();) {
                size_t i = order[n];
                try {
                    std::string bytes = read_file(files[i].source);
                    Packed& p = packed[i];
                    p.key = files[i].key;
                    cache_names[i] = content_key(bytes, quality);
                    // files of equal content (the kits ship some twice) are compressed once
                    std::promise<std::string> mine;
                    std::shared_future<std::string> stream;
                    bool first = false;
                    {
                        std::lock_guard<std::mutex> g(streams_lock);
                        // The first thread to insert a content key owns the promise and does the
                        // compression. Later threads with the same content take the shared future
                        // and block in get() until the owner sets a value or an exception.
                        auto [it, inserted] = streams.try_emplace(cache_names[i], mine.get_future().share());
                        stream = it->second;
                        first = inserted;
                    }
                    if (first) {
                        fs::path cached = cache / cache_names[i];
                        try {
                            std::string out = fs::exists(cached) ? read_file(cached) : brotli_encode(bytes, quality, 22);
                            if (!fs::exists(cached)) write_file(cached, out);
                            mine.set_value(std::move(out));
                        } catch (...) {
                            mine.set_exception(std::current_exception());
                        }
                    }
                    // A rethrown compression failure lands in the catch below. The policy hashes
                    // come from the uncompressed bytes, not from the stored stream.
                    p.stored = stream.get();
                    if (is_script_key(p.key)) p.script_hash = policy_hash(bytes);
                    if (is_html_key(p.key)) p.inline_hashes = inline_hashes(bytes);
                } catch (const std::exception& e) {
                    std::lock_guard<std::mutex> g(failure_lock);
                    failure = e.what();
                    failed = true;
                }
            }
        };
        // hardware_concurrency may report 0, so at least one thread runs; at most 16 run.
        unsigned n_threads = std::max(1u, std::min<unsigned>(std::thread::hardware_concurrency(), 16));
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < n_threads; ++t) threads.emplace_back(work);
        for (auto& t : threads) t.join();
        if (failed) throw std::runtime_error(failure);
        // streams of files that are gone or changed are dropped from the cache
        std::set<std::string> used(cache_names.begin(), cache_names.end());
        for (const auto& e : fs::directory_iterator(cache))
            if (!used.count(e.path().filename().string())) fs::remove(e.path());

        // the blob, and each file's offset in it
        std::ofstream blob(out_blob, std::ios::binary | std::ios::trunc);
        std::vector<size_t> offsets;
        size_t off = 0;
        // Streams are laid end to end in packed order, which is the sorted key order from
        // list_ui_files. Each offset is the sum of the earlier sizes, e.g. stored sizes 10 and 4
        // give offsets 0 and 10 and a 14-byte blob.
        for (const auto& p : packed) {
            offsets.push_back(off);
            blob.write(p.stored.data(), static_cast<std::streamsize>(p.stored.size()));
            off += p.stored.size();
        }
        blob.close();
        if (!blob) throw std::runtime_error("cannot write " + out_blob);

        std::vector<std::string> keys;
        for (const auto& p : packed) keys.push_back(p.key);
        // Key i here is packed[i], so slot_key values index straight into packed and offsets.
        Layout files_layout = build_layout(keys);

        std::vector<std::string> scripts;
        for (const auto& p : packed)
            if (!p.script_hash.empty()) scripts.push_back(p.script_hash);
        // Sorted by hash text so the emitted list does not depend on file order; the table test
        // checks this order.
        std::sort(scripts.begin(), scripts.end());

        std::vector<size_t> pages;
        for (size_t i = 0; i < packed.size(); ++i)
            if (is_html_key(packed[i].key)) pages.push_back(i);
        std::vector<std::string> page_keys;
        for (size_t i : pages) page_keys.push_back(packed[i].key);
        Layout pages_layout = build_layout(page_keys);

        std::ostringstream o;
        o << "// Generated from the front-end folder by kelvo-asset-gen at build time.\n"
          << "#include \"context/asset_table.hpp\"\n\n"
          << "__asm__(\".section .rodata\\n.balign 16\\n.globl kelvo_embedded_asset_blob\\n"
          << "kelvo_embedded_asset_blob:\\n.incbin \\\"" << asm_path(fs::absolute(out_blob).string())
          << "\\\"\\n.byte 0\\n.previous\\n\");\n"
          << "extern \"C\" const unsigned char kelvo_embedded_asset_blob[];\n\nnamespace {\n"
          << "using kelvo::phf::Pair;\n";
        auto write_pairs = [&](const char* name, const Layout& l) {
            // C++ has no zero-length arrays, so an empty layout emits no array, and the matching
            // table field is left unset below.
            if (l.pairs.empty()) return;
            o << "const Pair " << name << "[] = {";
            for (const auto& p : l.pairs) o << "{" << p.d1 << "u," << p.d2 << "u},";
            o << "};\n";
        };
        write_pairs("kFilePairs", files_layout);
        write_pairs("kPagePairs", pages_layout);
        if (!packed.empty()) {
            o << "const kelvo::AssetEntry kFiles[] = {\n";
            // Entries are written in slot order, so slot s of the run-time map holds
            // packed[slot_key[s]] with its offset into the blob and its stored size.
            for (size_t k : files_layout.slot_key)
                o << "  {" << literal(packed[k].key) << ", kelvo_embedded_asset_blob + " << offsets[k] << ", "
                  << packed[k].stored.size() << "},\n";
            o << "};\n";
        }
        if (!scripts.empty()) {
            o << "const kelvo::PolicyHash kScripts[] = {\n";
            for (const auto& s : scripts) o << "  {kelvo::HashKind::Script, " << literal(s) << "},\n";
            o << "};\n";
        }
        for (size_t i = 0; i < pages.size(); ++i) {
            const auto& ih = packed[pages[i]].inline_hashes;
            if (ih.empty()) continue;
            // Each page's array is named by its position in pages, the same index
            // pages_layout.slot_key yields below. For example, with pages {3, 7} and slot_key {1,
            // 0}, the first kPages entry is packed[7] and points at kPage1.
            o << "const kelvo::PolicyHash kPage" << i << "[] = {\n";
            for (const auto& h : ih) o << "  {" << kind_name(h.kind) << ", " << literal(h.text) << "},\n";
            o << "};\n";
        }
        if (!pages.empty()) {
            o << "const kelvo::PageHashesEntry kPages[] = {\n";
            for (size_t s : pages_layout.slot_key) {
                const auto& ih = packed[pages[s]].inline_hashes;
                // A page without inline elements gets nullptr and a count of 0, matching the
                // arrays skipped above.
                o << "  {" << literal(packed[pages[s]].key) << ", "
                  << (ih.empty() ? std::string("nullptr") : "kPage" + std::to_string(s)) << ", " << ih.size() << "},\n";
            }
            o << "};\n";
        }
        o << "}  // namespace\n\nkelvo::AssetTable kelvo::embedded_asset_table() {\n  kelvo::AssetTable t;\n";
        // Each table part is filled only when its arrays were emitted; otherwise it keeps the
        // AssetTable default.
        if (!packed.empty())
            o << "  t.files = {" << files_layout.seed << "ull, kFilePairs, " << files_layout.pairs.size()
              << ", kFiles, " << packed.size() << "};\n";
        if (!scripts.empty()) o << "  t.script_hashes = kScripts;\n  t.script_hashes_len = " << scripts.size() << ";\n";
        if (!pages.empty())
            o << "  t.page_hashes = {" << pages_layout.seed << "ull, kPagePairs, " << pages_layout.pairs.size()
              << ", kPages, " << pages.size() << "};\n";
        o << "  return t;\n}\n";

        // The whole source is built in memory and written only here, so a failure at any earlier
        // step leaves OUT_CPP untouched.
        std::string text = o.str();
        std::ofstream cpp(out_cpp, std::ios::binary | std::ios::trunc);
        cpp << text;
        cpp.close();
        if (!cpp) throw std::runtime_error("cannot write " + out_cpp);
        // off now holds the total size of the blob.
        std::fprintf(stderr, "kelvo-asset-gen: %zu files, %zu bytes stored (quality %d)\n", packed.size(), off, quality);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kelvo-asset-gen: %s\n", e.what());
        return 1;
    }
}
