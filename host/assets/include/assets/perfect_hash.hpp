// Constant-time lookup tables built ahead of time: one hash and one key comparison per lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tw::assets {

// The two 64-bit output words of SipHash-1-3 in its 128-bit form.
struct Hash128 {
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
};

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// One displacement pair of the compress-hash-displace construction.
struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// The three 32-bit words a key's hash splits into: g picks the displacement pair, f1 and f2 the slot.
struct KeyHash {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};

KeyHash hash_key_bytes(std::string_view key, std::uint64_t hash_key);

// The slot of a hashed key: (d2 + f1 * d1 + f2) mod entries, in wrapping 32-bit arithmetic, with the pair at
// g mod pairs. Requires at least one pair and one entry.
std::uint32_t slot_of(const KeyHash& h, std::span<const Displacement> displacements, std::size_t entries);

// A map whose entries sit in the slots the construction assigned them; Entry has a `key` member.
template <class Entry>
struct PerfectMap {
    std::uint64_t hash_key = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;

    const Entry* find(std::string_view key) const {
        if (displacements.empty() || entries.empty()) return nullptr;
        const Entry& e = entries[slot_of(hash_key_bytes(key, hash_key), displacements, entries.size())];
        return e.key == key ? &e : nullptr;
    }
};

}  // namespace tw::assets
