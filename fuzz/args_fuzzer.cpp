// Any payload, JSON or bytes, read by key as a command reads its arguments: a missing key or a value of the
// wrong shape gives the command's argument error, never another exception or a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dictate/session.hpp"
#include "host/args.hpp"
#include "recording/types.hpp"

namespace {

using namespace tw;

template <class T>
void take(const host::Invocation& inv, const char* key) {
    try {
        (void)host::arg<T>(inv, "fuzz_command", key);
    } catch (const host::ArgError& e) {
        if (e.text.empty()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Body body;
    if (size > 0 && data[0] == 0xff) {  // a raw byte body
        body = std::vector<uint8_t>(data + 1, data + size);
    } else {
        host::Json doc = host::Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded()) return 0;
        body = std::move(doc);
    }
    host::Invocation inv{"fuzz_command", std::move(body), host::Window(nullptr, {}), nullptr,
                         host::Responder([](bool, std::string) {})};
    take<std::string>(inv, "text");
    take<std::vector<std::string>>(inv, "names");
    take<double>(inv, "level");
    take<uint64_t>(inv, "restoreClipboardMs");
    take<std::optional<uint64_t>>(inv, "restoreClipboardMs");
    take<int64_t>(inv, "offset");
    take<bool>(inv, "enabled");
    take<std::optional<std::string>>(inv, "title");
    take<std::optional<bool>>(inv, "enabled");
    take<recording::RegionRect>(inv, "region");
    take<std::optional<recording::RegionRect>>(inv, "region");
    take<dictate::ForegroundSnapshot>(inv, "snapshot");
    take<host::Json>(inv, "value");
    return 0;
}
