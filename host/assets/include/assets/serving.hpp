// How the asset server answers a request path from a table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace tw::assets {

struct ResolvedAsset {
    std::string key;    // the key that answered
    std::string bytes;  // its decompressed content
};

// Tries `path`, then `path` + ".html", then `path` + "/index.html", then "/index.html"; a key whose stream
// does not decompress counts as missing. Nothing only when "/index.html" itself is missing.
std::optional<ResolvedAsset> resolve(const AssetTable& table, std::string_view path);

// The media type of a path by its extension (case-insensitive); "application/octet-stream" when unknown.
std::string_view mime_type(std::string_view path);

}  // namespace tw::assets
