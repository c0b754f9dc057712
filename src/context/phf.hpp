// The keyed hash and slot rule of the static perfect-hash maps (the asset table and its page
// hashes). The build-time generator and the run-time lookup both use exactly this header, so a
// table is always read with the rule it was built with.
#pragma once
#include <cstdint>
#include <string_view>

namespace kelvo::phf {

inline uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

struct Hashes {
    uint32_t g;   // picks the displacement pair
    uint32_t f1;  // multiplied by the pair's first value
    uint32_t f2;  // added to the pair's second value
};

inline Hashes hash(uint64_t seed, std::string_view key) {
    uint64_t h = 0xcbf29ce484222325ull ^ mix(seed);
    for (unsigned char c : key) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    uint64_t a = mix(h ^ key.size());
    uint64_t b = mix(a ^ seed ^ 0x9e3779b97f4a7c15ull);
    return {static_cast<uint32_t>(a >> 32), static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
}

struct Pair {
    uint32_t d1;
    uint32_t d2;
};

// The entry slot of a key; `pairs` and `entries` are both non-zero.
inline uint32_t slot(const Hashes& h, const Pair* pairs, uint32_t pairs_len, uint32_t entries) {
    const Pair& p = pairs[h.g % pairs_len];
    return static_cast<uint32_t>((uint64_t{p.d2} + uint64_t{h.f1} * p.d1 + h.f2) % entries);
}

}  // namespace kelvo::phf
