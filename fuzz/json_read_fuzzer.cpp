// Any text that parses as JSON, decoded into each kind of value the command surface reads: a value of the wrong
// shape gives a reason, never another exception or a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.hpp"
#include "recording/types.hpp"

namespace {

using namespace tw;

struct Nested {
    std::string name;
    std::optional<std::vector<recording::RegionRect>> regions;
    std::optional<double> level;
    static constexpr const char* json_name = "Nested";
    static constexpr auto json_fields() {
        return std::tuple{json::field("name", &Nested::name), json::field("regions", &Nested::regions),
                          json::field("level", &Nested::level)};
    }
};

template <class T>
void decode_as(const json::Json& v) {
    try {
        (void)json::decode<T>(v);
    } catch (const json::DecodeError& e) {
        if (e.reason.empty()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Json doc = json::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return 0;
    (void)json::describe(doc);
    decode_as<std::string>(doc);
    decode_as<bool>(doc);
    decode_as<double>(doc);
    decode_as<uint64_t>(doc);
    decode_as<int64_t>(doc);
    decode_as<uint32_t>(doc);
    decode_as<int32_t>(doc);
    decode_as<uint16_t>(doc);
    decode_as<int8_t>(doc);
    decode_as<std::optional<uint64_t>>(doc);
    decode_as<std::vector<std::string>>(doc);
    decode_as<std::vector<std::optional<int32_t>>>(doc);
    decode_as<recording::RegionRect>(doc);
    decode_as<std::vector<recording::RegionRect>>(doc);
    decode_as<Nested>(doc);
    decode_as<std::optional<Nested>>(doc);
    return 0;
}
