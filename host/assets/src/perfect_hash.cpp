#include "assets/perfect_hash.hpp"

namespace tw::assets {
namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }

    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();  // one compression round
        v0 ^= m;
    }

    std::uint64_t finish(std::uint64_t marker) {
        (marker == 0xee ? v2 : v1) ^= marker;
        round();  // three finalisation rounds
        round();
        round();
        return v0 ^ v1 ^ v2 ^ v3;
    }
};

}  // namespace

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
               0x7465646279746573ULL ^ k1};
    s.v1 ^= 0xee;  // 128-bit output

    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    const std::size_t whole = n & ~std::size_t{7};
    for (std::size_t i = 0; i < whole; i += 8) {
        std::uint64_t m = 0;
        for (int j = 7; j >= 0; --j) m = (m << 8) | p[i + static_cast<std::size_t>(j)];
        s.absorb(m);
    }
    std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
    for (std::size_t j = 0; whole + j < n; ++j) last |= static_cast<std::uint64_t>(p[whole + j]) << (8 * j);
    s.absorb(last);

    Hash128 out;
    out.h1 = s.finish(0xee);
    out.h2 = s.finish(0xdd);
    return out;
}

KeyHash hash_key_bytes(std::string_view key, std::uint64_t hash_key) {
    const Hash128 h = siphash13_128(0, hash_key, key);
    return KeyHash{static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
                   static_cast<std::uint32_t>(h.h2)};
}

std::uint32_t slot_of(const KeyHash& h, std::span<const Displacement> displacements, std::size_t entries) {
    const Displacement& d = displacements[h.g % displacements.size()];
    const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;
    return static_cast<std::uint32_t>(mixed % entries);
}

}  // namespace tw::assets
