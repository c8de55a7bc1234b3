// Any world file of the simulated desktop: parsed into a world or refused with a reason naming the field. The
// WAV files a world names are looked up in the seed corpus folder (TW_FUZZ_WORLD_DIR).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "sim/world.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path base = [] {
        const char* dir = std::getenv("TW_FUZZ_WORLD_DIR");
        return std::filesystem::path(dir != nullptr ? dir : "/nonexistent");
    }();
    nlohmann::json doc = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return 0;
    auto world = tw::platform::sim::parse_world(doc, base);
    if (!world && world.error().empty()) __builtin_trap();
    return 0;
}
