// Building blocks of the asset-table generator: compression, script hashes and the perfect-hash layout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"
#include "base/result.hpp"

namespace tw::embed_assets {

inline constexpr int k_quality = 11;

// One brotli stream of `bytes`.
Result<std::string> compress(std::string_view bytes, int quality = k_quality);

// "'sha256-" + base64(SHA-256(bytes)) + "'".
std::string csp_hash(std::string_view bytes);

// The texts of the <script> elements without a src attribute, in document order, line breaks normalised to
// "\n" as an HTML parser does before the text is hashed. Scripts inside comments are not scripts.
std::vector<std::string> inline_scripts(std::string_view html);

struct PerfectHashLayout {
    std::uint64_t hash_key = 0;
    std::vector<assets::Displacement> displacements;
    std::vector<std::size_t> slots;  // slots[s] = index into the keys of the key that sits in slot s
};

// Chooses a hash key and displacement pairs that put every key (all distinct) in its own slot, trying
// `first_hash_key` first when given. Deterministic.
PerfectHashLayout build_perfect_hash(std::span<const std::string> keys,
                                     std::optional<std::uint64_t> first_hash_key = std::nullopt);

// The C++ source of the table of every file under `dir`, defining `const tw::assets::AssetTable&
// tw::assets::<name>_table()` declared in "assets/<name>_table.hpp".
Result<std::string> generate_table_source(const std::filesystem::path& dir, std::string_view name);

}  // namespace tw::embed_assets
