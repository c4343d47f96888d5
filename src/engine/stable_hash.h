// Hashes whose values never change between processes or versions: what the program writes down
// (a listing of what a run saw) is looked up again by later runs with them.
#pragma once

#include <cstdint>
#include <string_view>

namespace salvadex {

inline constexpr std::uint64_t kFnvOffset = 1469598103934665603ULL;

// FNV-1a, 64 bits, over bytes, from `seed` (kFnvOffset to start afresh).
inline std::uint64_t fnv1a(std::string_view bytes, std::uint64_t seed = kFnvOffset) {
    std::uint64_t h = seed;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ULL;
    }
    return h;
}

// Spreads every bit of x over the whole result (the finaliser of splitmix64).
inline std::uint64_t mix64(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace salvadex
