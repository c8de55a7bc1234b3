// A table of files compiled into the executable, each stored as a brotli stream, with the
// content-security-policy hashes of its scripts. Tables are immutable: any number of threads may read one at
// once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/perfect_hash.hpp"

namespace tw::assets {

// A stored file: its URL path (leading "/") and its compressed bytes.
struct FileEntry {
    std::string_view key;
    std::string_view compressed;
};

enum class CspHashKind { script };

// A content-security-policy hash source, "'sha256-" + base64 digest + "'".
struct CspHash {
    CspHashKind kind = CspHashKind::script;
    std::string_view source;

    friend bool operator==(const CspHash&, const CspHash&) = default;
};

// The hashes of the scripts written inside one HTML page.
struct PageEntry {
    std::string_view key;
    std::span<const CspHash> hashes;
};

class AssetTable {
  public:
    constexpr AssetTable(PerfectMap<FileEntry> files, std::span<const CspHash> script_hashes,
                         PerfectMap<PageEntry> pages) noexcept
        : files_(files), script_hashes_(script_hashes), pages_(pages) {}

    // The file's decompressed bytes; nothing when the key is absent or its stream does not decompress.
    std::optional<std::string> get(std::string_view key) const;

    // Every key with its stored bytes, in slot order.
    std::span<const FileEntry> iterate() const { return files_.entries; }

    // The hashes of every script file, followed by the page's own inline-script hashes when the key is a
    // page.
    std::vector<CspHash> csp_hashes(std::string_view page_key) const;

    const PerfectMap<FileEntry>& files() const { return files_; }

  private:
    PerfectMap<FileEntry> files_;
    std::span<const CspHash> script_hashes_;
    PerfectMap<PageEntry> pages_;
};

// Decodes one brotli stream with 4096-byte input and output steps; nothing when it is truncated or corrupt.
std::optional<std::string> decompress(std::string_view compressed);

// The table's keys in byte order (the order of numbered files such as "/01-core.js", "/02-...").
std::vector<std::string_view> sorted_keys(const AssetTable& table);

}  // namespace tw::assets
