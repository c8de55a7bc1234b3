// Helpers shared by the asset tests.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_table.hpp"
#include "embed_core.hpp"

namespace tw::assets::testing {

// The CSP source of a SHA-256 digest, computed here independently of the generator.
inline std::string sha256_source(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
    unsigned char b64[45];
    EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), 44) + "'";
}

inline std::string brotli(std::string_view bytes) {
    return embed_assets::compress(bytes).value();
}

// A table over hand-made stored bytes (key, stored stream), for streams the generator never writes.
class HandMadeTable {
  public:
    explicit HandMadeTable(const std::vector<std::pair<std::string, std::string>>& files) {
        for (const auto& f : files) keys_.push_back(f.first);
        layout_ = embed_assets::build_perfect_hash(keys_);
        for (const std::size_t k : layout_.slots) stored_.push_back(files[k].second);
        for (std::size_t s = 0; s < stored_.size(); ++s)
            entries_.push_back({keys_[layout_.slots[s]], stored_[s]});
    }
    HandMadeTable(const HandMadeTable&) = delete;
    HandMadeTable& operator=(const HandMadeTable&) = delete;

    AssetTable table() const {
        return AssetTable({layout_.hash_key, layout_.displacements, entries_}, {}, {});
    }

  private:
    std::vector<std::string> keys_;
    std::vector<std::string> stored_;
    embed_assets::PerfectHashLayout layout_;
    std::vector<FileEntry> entries_;
};

}  // namespace tw::assets::testing
