#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace tw::assets {
namespace {

constexpr std::size_t k_step = 4096;

struct DecoderDeleter {
    void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::string> decompress(std::string_view compressed) {
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(compressed.size());
    std::array<std::uint8_t, k_step> buffer;

    const auto* data = reinterpret_cast<const std::uint8_t*>(compressed.data());
    std::size_t fed = 0;  // bytes of `compressed` handed to the decoder so far
    std::size_t avail_in = 0;
    const std::uint8_t* next_in = data;
    for (;;) {
        if (avail_in == 0 && fed < compressed.size()) {
            next_in = data + fed;
            avail_in = std::min(k_step, compressed.size() - fed);
            fed += avail_in;
        }
        std::size_t avail_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        const BrotliDecoderResult r =
            BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
        switch (r) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                if (fed == compressed.size()) return std::nullopt;  // truncated
                break;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                break;
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::nullopt;
        }
    }
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
    const FileEntry* e = files_.find(key);
    if (e == nullptr) return std::nullopt;
    return decompress(e->compressed);
}

std::vector<CspHash> AssetTable::csp_hashes(std::string_view page_key) const {
    std::vector<CspHash> out(script_hashes_.begin(), script_hashes_.end());
    if (const PageEntry* page = pages_.find(page_key))
        out.insert(out.end(), page->hashes.begin(), page->hashes.end());
    return out;
}

std::vector<std::string_view> sorted_keys(const AssetTable& table) {
    std::vector<std::string_view> keys;
    keys.reserve(table.iterate().size());
    for (const FileEntry& e : table.iterate()) keys.push_back(e.key);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace tw::assets
