/*
 * Finds a fixed byte string in text, optionally ignoring ASCII case, and builds from a regular
 * expression a prefilter of literals that any match must contain. LiteralFinder ranks the needle's
 * bytes by how common they are, then scans with AVX2 where the CPU has it, SSE2 for what is left,
 * and a plain loop for the tail; each vector step tests only the two rarest bytes and confirms
 * candidates with a full comparison. RequiredLiterals takes its atoms from re2's FilteredRE2,
 * searches for each one, and asks the filter whether the atoms found allow a match.
 */
#include "fsops/search_literal.hpp"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <string.h>

#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace kelvo {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// How common a byte is in source text, roughly: the finder tests the two rarest needle bytes
// first, so that few positions need a full comparison.
int commonness(unsigned char c) {
    // Higher means more common: 10 down to 7 for the four tiers, 5 for other ASCII, 2 for control
    // bytes and 1 for bytes from 0x80.
    static constexpr std::string_view tiers[] = {
        " et\n\t",                       // everywhere
        "ainorsl",                        // most letters
        "cdupm_fh();,.=*/-gb",            // common letters and punctuation of code
        "ywvkx\"'012><[]{}&:",
    };
    for (int i = 0; i < 4; ++i)
        if (tiers[i].find(static_cast<char>(c)) != std::string_view::npos) return 10 - i;
    if (c >= 0x80) return 1;                   // rare in source files
    if (c < 0x20) return 2;
    return 5;                                  // the rest: capitals, digits, rarer punctuation
}

#if defined(__x86_64__)
// Scans 32 positions at a time from `i`; gives the match, or npos with `i` left where fewer
// than 32 positions remain.
__attribute__((target("avx2"))) size_t find_avx2(const char* base, size_t& i, size_t last, const char* needle,
                                                  size_t n, size_t rare1, size_t rare2, bool fold) {
    const char c1 = needle[rare1], c2 = needle[rare2];
    const __m256i v1 = _mm256_set1_epi8(c1), v2 = _mm256_set1_epi8(c2);
    const __m256i case_bit = _mm256_set1_epi8(0x20), none = _mm256_setzero_si256();
    // With folding, OR-ing in 0x20 turns an upper-case letter into the lower-case needle byte. It
    // is applied only where the needle byte is a letter, and any other byte it alters only adds
    // candidates that the full comparison rejects.
    const __m256i m1 = fold && is_letter(c1) ? case_bit : none, m2 = fold && is_letter(c2) ? case_bit : none;
    // Every start tested is at most last, so the loads stay within the text: with 100 bytes and n
    // = 5, last is 95, the loop scans from 0, 32 and 64, and i is left at 96.
    while (i + 32 <= last + 1) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + rare1));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + i + rare2));
        __m256i eq = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_or_si256(a, m1), v1),
                                      _mm256_cmpeq_epi8(_mm256_or_si256(b, m2), v2));
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(eq));
        while (mask) {
            // Bit k of the mask stands for start i + k; the lowest bit is tried first, so the
            // earliest match wins.
            unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
            const char* p = base + i + bit;
            bool same = true;
            for (size_t k = 0; k < n && same; ++k) same = (fold ? lower(p[k]) : p[k]) == needle[k];
            if (same) return i + bit;
            mask &= mask - 1;
        }
        i += 32;
    }
    return std::string_view::npos;
}

// Checked once at start-up; the AVX2 path runs only on CPUs that report it.
const bool kHasAvx2 = __builtin_cpu_supports("avx2");
#endif

}  // namespace

LiteralFinder::LiteralFinder(std::string needle, bool fold) : needle_(std::move(needle)), fold_(fold) {
    // The needle is stored lower-cased, so comparisons need to lower only the text's bytes.
    if (fold_)
        for (auto& c : needle_) c = lower(c);
    size_t n = needle_.size();
    if (n < 2) return;
    // rarest position first, then the rarest other one
    auto rank = [&](size_t i) { return commonness(static_cast<unsigned char>(needle_[i])); };
    std::vector<size_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = i;
    std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
    rare1_ = idx[0];
    rare2_ = idx[1];
    // rare2_ becomes the rarest position holding a byte other than the one at rare1_, so the two
    // tests check different bytes; with "aaa" it stays at the second position.
    for (size_t k = 1; k < n; ++k)
        if (needle_[idx[k]] != needle_[rare1_]) {
            rare2_ = idx[k];
            break;
        }
}

bool LiteralFinder::equal_at(const char* p) const {
    if (!fold_) return ::memcmp(p, needle_.data(), needle_.size()) == 0;
    for (size_t k = 0; k < needle_.size(); ++k)
        if (lower(p[k]) != needle_[k]) return false;
    return true;
}

size_t LiteralFinder::find(std::string_view hay, size_t from) const {
    const size_t n = needle_.size();
    // An empty needle matches at from itself, as long as from is within the text.
    if (n == 0) return from <= hay.size() ? from : std::string_view::npos;
    if (from > hay.size() || hay.size() - from < n) return std::string_view::npos;
    const char* base = hay.data();
    const size_t last = hay.size() - n;  // the last possible start
    // A one-byte needle without folding is a plain memchr; with folding it falls through to the
    // loop at the end.
    if (!fold_ && n == 1) {
        const void* p = ::memchr(base + from, needle_[0], hay.size() - from);
        return p ? static_cast<size_t>(static_cast<const char*>(p) - base) : std::string_view::npos;
    }
    size_t i = from;
#if defined(__x86_64__)
    if (kHasAvx2 && n >= 2) {
        size_t at = find_avx2(base, i, last, needle_.data(), n, rare1_, rare2_, fold_);
        // No match: i now stands where fewer than 32 starts remain, and the SSE2 and plain loops
        // carry on from there.
        if (at != std::string_view::npos) return at;
    }
#endif
#if defined(__SSE2__)
    if (n >= 2) {
        const char c1 = needle_[rare1_], c2 = needle_[rare2_];
        const bool f1 = fold_ && is_letter(c1), f2 = fold_ && is_letter(c2);
        const __m128i v1 = _mm_set1_epi8(c1), v2 = _mm_set1_epi8(c2);
        const __m128i case_bit = _mm_set1_epi8(0x20), none = _mm_setzero_si128();
        const __m128i m1 = f1 ? case_bit : none, m2 = f2 ? case_bit : none;
        while (i + 16 <= last + 1) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + rare1_));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i + rare2_));
            __m128i eq = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, m1), v1), _mm_cmpeq_epi8(_mm_or_si128(b, m2), v2));
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(eq));
            while (mask) {
                unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
                if (equal_at(base + i + bit)) return i + bit;
                mask &= mask - 1;
            }
            i += 16;
        }
    }
#endif
    for (; i <= last; ++i)
        if (equal_at(base + i)) return i;
    return std::string_view::npos;
}

bool has_ascii_fold_partner(std::string_view text) {
    // U+212A is E2 84 AA, U+017F is C5 BF
    static const LiteralFinder kelvin("\xE2\x84\xAA", false), long_s("\xC5\xBF", false);
    return kelvin.find(text) != std::string_view::npos || long_s.find(text) != std::string_view::npos;
}

bool has_fold_partner_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return lower(c) == 'k' || lower(c) == 's'; });
}

RequiredLiterals::RequiredLiterals() = default;
RequiredLiterals::~RequiredLiterals() = default;

std::unique_ptr<RequiredLiterals> RequiredLiterals::of(const std::string& pattern, bool case_sensitive) {
    std::unique_ptr<RequiredLiterals> r(new RequiredLiterals());
    r->filter_ = std::make_unique<re2::FilteredRE2>(3);
    RE2::Options o;
    o.set_log_errors(false);
    o.set_case_sensitive(case_sensitive);
    int id = 0;
    // A nullptr answer means there is no prefilter: the pattern does not parse, has no atoms, has
    // a non-ASCII atom, or could match text holding none of its atoms.
    if (r->filter_->Add(pattern, o, &id) != RE2::NoError) return nullptr;
    std::vector<std::string> atoms;
    r->filter_->Compile(&atoms);
    if (atoms.empty()) return nullptr;
    for (const auto& a : atoms) {
        // Atoms are searched with ASCII folding only, so a pattern with a non-ASCII atom gets no
        // prefilter.
        if (std::any_of(a.begin(), a.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
            return nullptr;
        if (!case_sensitive && has_fold_partner_letter(a)) r->watch_fold_partners_ = true;
        // Every atom is searched ignoring ASCII case, whatever case_sensitive says; this can only
        // pass more texts on to the real matcher, never fewer.
        r->atoms_.emplace_back(a, true);
    }
    // a text without any atom must be refused by the filter, or the filter is of no use
    std::vector<int> potentials;
    r->filter_->AllPotentials({}, &potentials);
    if (!potentials.empty()) return nullptr;
    return r;
}

bool RequiredLiterals::may_match(std::string_view text) const {
    // Text holding either fold partner is passed on unfiltered, since an atom letter k or s could
    // match it.
    if (watch_fold_partners_ && has_ascii_fold_partner(text)) return true;
    std::vector<int> found;
    for (size_t i = 0; i < atoms_.size(); ++i)
        if (atoms_[i].find(text) != std::string_view::npos) found.push_back(static_cast<int>(i));
    if (found.empty()) return false;
    std::vector<int> potentials;
    filter_->AllPotentials(found, &potentials);
    return !potentials.empty();
}

}  // namespace kelvo
