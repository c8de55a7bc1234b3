// Minisign keys and signatures made by a test (libsodium's Ed25519 and BLAKE2b), in the base64 forms that the
// updater's configuration and update manifests carry: what the updater and the privileged install step check.
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/updater_minisign.hpp"

namespace tw::testing {

inline std::string base64(std::span<const uint8_t> data) {
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data.data(), data.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}
inline std::string base64(std::string_view text) {
    return base64(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

struct SignOptions {
    bool prehashed = true;
    std::optional<host::updater::KeyId> key_id;  // the key's own when unset
    std::string comment = "timestamp:1780000000\tfile:tallowick-setup.exe";
    std::optional<std::string> comment_shown;  // replaces the comment after signing
};

struct SigningKey {
    std::array<uint8_t, 32> pk{};
    std::array<uint8_t, 64> sk{};
    host::updater::KeyId id{};

    static SigningKey make() {
        EXPECT_GE(sodium_init(), 0);
        SigningKey k;
        crypto_sign_keypair(k.pk.data(), k.sk.data());
        randombytes_buf(k.id.data(), k.id.size());
        return k;
    }

    std::string pubkey_base64() const {
        std::vector<uint8_t> raw{'E', 'd'};
        raw.insert(raw.end(), id.begin(), id.end());
        raw.insert(raw.end(), pk.begin(), pk.end());
        return base64("untrusted comment: minisign public key " + host::updater::key_id_text(id) + "\n" +
                      base64(raw) + "\n");
    }

    // The base64 text of a signature file for the data.
    std::string sign(std::span<const uint8_t> data, const SignOptions& o = {}) const {
        std::array<uint8_t, 64> sig{};
        if (o.prehashed) {
            std::array<uint8_t, 64> hash{};
            crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
            crypto_sign_detached(sig.data(), nullptr, hash.data(), hash.size(), sk.data());
        } else {
            crypto_sign_detached(sig.data(), nullptr, data.data(), data.size(), sk.data());
        }
        std::vector<uint8_t> global_input(sig.begin(), sig.end());
        global_input.insert(global_input.end(), o.comment.begin(), o.comment.end());
        std::array<uint8_t, 64> global{};
        crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), sk.data());
        std::vector<uint8_t> line{'E', static_cast<uint8_t>(o.prehashed ? 'D' : 'd')};
        auto kid = o.key_id.value_or(id);
        line.insert(line.end(), kid.begin(), kid.end());
        line.insert(line.end(), sig.begin(), sig.end());
        return base64("untrusted comment: signature from minisign secret key\n" + base64(line) +
                      "\ntrusted comment: " + o.comment_shown.value_or(o.comment) + "\n" + base64(global) +
                      "\n");
    }
    std::string sign(std::string_view text, const SignOptions& o = {}) const {
        return sign(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), o);
    }
};

}  // namespace tw::testing
