#include "assets/asset_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "assets/fixture_scripts_table.hpp"
#include "assets/fixture_table.hpp"
#include "test_support.hpp"

namespace tw::assets {
namespace {

using testing::brotli;
using testing::HandMadeTable;
using testing::sha256_source;

const std::filesystem::path k_fixture_dir = TW_ASSETS_FIXTURE_DIR;

std::string read_fixture(std::string_view key) {
    std::ifstream in(k_fixture_dir / std::filesystem::path(key.substr(1)), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(AssetTable, EveryFileOfTheFolderReadsBackUnchanged) {
    std::set<std::string> on_disk;
    for (const auto& e : std::filesystem::recursive_directory_iterator(k_fixture_dir)) {
        if (e.is_regular_file())
            on_disk.insert("/" + e.path().lexically_relative(k_fixture_dir).generic_string());
    }
    ASSERT_EQ(on_disk.size(), 8u);
    const AssetTable& table = fixture_table();
    ASSERT_EQ(table.iterate().size(), on_disk.size());
    for (const std::string& key : on_disk) {
        const auto bytes = table.get(key);
        ASSERT_TRUE(bytes) << key;
        EXPECT_EQ(*bytes, read_fixture(key)) << key;  // includes the binary logo and the empty file
    }
}

TEST(AssetTable, KeysMatchExactly) {
    const AssetTable& table = fixture_table();
    EXPECT_TRUE(table.get("/index.html"));
    for (const char* key : {"index.html", "/INDEX.HTML", "", "/", "/index.html/", "/index.htm", "/assets"}) {
        EXPECT_FALSE(table.get(key)) << '"' << key << '"';
    }
}

TEST(AssetTable, IteratesEveryKeyOnceInSlotOrder) {
    const AssetTable& table = fixture_table();
    const auto entries = table.iterate();
    std::set<std::string_view> keys;
    for (std::size_t s = 0; s < entries.size(); ++s) {
        keys.insert(entries[s].key);
        // The lookup of the key lands on this very slot, and the stored bytes are the file's stream.
        EXPECT_EQ(slot_of(hash_key_bytes(entries[s].key, table.files().hash_key), table.files().displacements,
                          entries.size()),
                  s);
        EXPECT_EQ(decompress(entries[s].compressed), read_fixture(entries[s].key));
    }
    EXPECT_EQ(keys.size(), entries.size());
}

TEST(AssetTable, ScriptHashesAreTheDigestsOfTheScriptFilesInKeyOrder) {
    const AssetTable& table = fixture_table();
    const std::vector<CspHash> for_css = table.csp_hashes("/assets/style.css");
    ASSERT_EQ(for_css.size(), 2u);
    EXPECT_EQ(for_css[0].source, sha256_source(*table.get("/assets/app.js")));
    EXPECT_EQ(for_css[1].source, sha256_source(*table.get("/assets/lazy.js")));
    EXPECT_EQ(for_css[0].kind, CspHashKind::script);
    EXPECT_EQ(for_css[0].source.size(), 53u);
    // A page without inline scripts adds nothing; an unknown key is not a page.
    EXPECT_EQ(table.csp_hashes("/index.html"), for_css);
    EXPECT_EQ(table.csp_hashes("/dir/index.html"), for_css);
    EXPECT_EQ(table.csp_hashes("/nowhere.html"), for_css);
}

TEST(AssetTable, PageHashesFollowTheScriptHashes) {
    const std::vector<CspHash> hashes = fixture_table().csp_hashes("/foo.html");
    ASSERT_EQ(hashes.size(), 4u);
    EXPECT_EQ(hashes[2].source, sha256_source("window.answer = 42;"));
    EXPECT_EQ(hashes[3].source, sha256_source("document.title = \"</scripts>\";"));
}

TEST(AssetTable, TruncatedOrCorruptStreamsReadAsMissing) {
    // Large enough that decoding takes several 4096-byte steps in and out.
    std::mt19937 rng(7);
    std::string noise(20000, '\0');
    for (char& c : noise) c = static_cast<char>(rng());
    const std::string text = std::string(30000, 'a') + noise;
    const std::string good = brotli(text);
    ASSERT_GT(good.size(), 3u * 4096);

    std::string flipped = good;
    flipped[10] = static_cast<char>(flipped[10] ^ 0x5a);
    const HandMadeTable hand({
        {"/good", good},
        {"/truncated", good.substr(0, good.size() - 1)},
        {"/half", good.substr(0, good.size() / 2)},
        {"/corrupt", flipped},
        {"/garbage", std::string("\xff\xff\xff\xff not brotli", 15)},
        {"/nothing", ""},
    });
    const AssetTable table = hand.table();
    EXPECT_EQ(table.get("/good"), text);
    for (const char* key : {"/truncated", "/half", "/corrupt", "/garbage", "/nothing"}) {
        EXPECT_FALSE(table.get(key)) << key;
    }
    EXPECT_EQ(table.csp_hashes("/good"), std::vector<CspHash>{});
}

TEST(AssetTable, EmptyTableHoldsNothing) {
    const AssetTable table({}, {}, {});
    EXPECT_FALSE(table.get("/index.html"));
    EXPECT_TRUE(table.iterate().empty());
}

TEST(PerfectHash, MatchesTheSlotsOfAReferenceLayout) {
    // Keys of a sixteen-file layout with the hash key and displacement pairs an independent implementation
    // chose for it (its sixteenth key, in slot 15, is not reproduced here).
    const std::vector<std::string_view> keys_in_slot_order{
        "/index.html",
        "/assets/inter-latin-400-C38fXH4l.woff2",
        "/assets/MaterialSymbolsOutlined-CqRmOfwx.woff2",
        "/assets/inter-latin-500-Cerq10X2.woff2",
        "/assets/index-CDsJt4b0.js",
        "/assets/index-BXFeer9g.js",
        "/assets/manrope-latin-500-BYYD-dBL.woff2",
        "/assets/inter-latin-700-Yt3aPRUw.woff2",
        "/assets/manrope-latin-600-4f0koTD-.woff2",
        "/assets/index-kJ97JE19.css",
        "/assets/inter-latin-600-LgqL8muc.woff2",
        "/assets/index-whobDcOX.js",
        "/assets/manrope-latin-800-BfWYOv1c.woff2",
        "/assets/manrope-latin-400-PaqtzbVb.woff2",
        "/assets/manrope-latin-700-BZp_XxE4.woff2",
    };
    const std::uint64_t hash_key = 0xb33780d1db3dcb27ULL;
    const Displacement displacements[] = {{4, 0}, {3, 11}, {0, 4}, {6, 9}};
    for (std::size_t s = 0; s < keys_in_slot_order.size(); ++s) {
        EXPECT_EQ(slot_of(hash_key_bytes(keys_in_slot_order[s], hash_key), displacements, 16), s)
            << keys_in_slot_order[s];
    }
    const Displacement single[] = {{0, 0}};
    EXPECT_EQ(slot_of(hash_key_bytes("/index.html", hash_key), single, 1), 0u);
}

TEST(AssetTable, SortedKeysGiveNumberedScriptsInOrder) {
    // A second table in the same program, as the framework's numbered scripts are.
    const AssetTable& scripts = fixture_scripts_table();
    const std::vector<std::string_view> expected{"/app.js", "/lazy.js", "/style.css"};
    EXPECT_EQ(sorted_keys(scripts), expected);
    EXPECT_EQ(scripts.get("/app.js"), fixture_table().get("/assets/app.js"));
}

}  // namespace
}  // namespace tw::assets
