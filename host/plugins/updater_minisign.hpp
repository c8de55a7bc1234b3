// Minisign public keys and signatures (Ed25519), as the updater's configuration and update manifests carry
// them: the base64 text of the key file and of the signature file.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tw::host::updater {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
    KeyId key_id{};
    std::array<uint8_t, 32> key{};
};

// "Ed" signs the data itself, "ED" signs its BLAKE2b-512 hash.
enum class SignatureMode { Pure, Prehashed };

struct Signature {
    SignatureMode mode = SignatureMode::Prehashed;
    KeyId key_id{};
    std::array<uint8_t, 64> signature{};
    std::string trusted_comment;
    // Signs the signature followed by the trusted comment.
    std::array<uint8_t, 64> global_signature{};
};

// The base64 text of a key file: an untrusted comment line, then base64("Ed" + key id + public key).
Result<PublicKey> parse_public_key(std::string_view base64_file);
// The base64 text of a signature file: untrusted comment, base64(mode + key id + signature), trusted comment,
// base64(global signature).
Result<Signature> parse_signature(std::string_view base64_file);

// What can be checked without the signed data: the key id and the trusted comment's signature.
Result<void> check_envelope(const PublicKey& key, const Signature& sig);
// The whole verification (envelope and data) of bytes in memory or of a file.
Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> data);
Result<void> verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file);

// A key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const KeyId& id);

}  // namespace tw::host::updater
