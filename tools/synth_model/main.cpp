// tw_synth_model --out FILE [--base] [--width N] [--heads N] [--audio-layers N] [--text-layers N]
//                [--text-ctx N] [--text "hello world"] [--broken]
// Writes a synthetic speech model in whisper.cpp's ggml format that decodes any audio to the given text
// (default " hello world"). --base sets the shape of the English base model (512 wide, 8 heads, 6 + 6 layers)
// before the other options apply; the default is 64 wide with one head and 1 + 1 layers. --broken writes one
// tensor with a wrong shape, which the library refuses to load.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <string_view>

#include "model_writer.hpp"

namespace {

int usage(const char* reason) {
    std::fprintf(stderr, "tw_synth_model: %s\n", reason);
    std::fprintf(stderr,
                 "usage: tw_synth_model --out FILE [--base] [--width N] [--heads N] [--audio-layers N] "
                 "[--text-layers N] [--text-ctx N] [--text WORDS] [--broken]\n");
    return 2;
}

bool parse_int(std::string_view text, std::int32_t& value) {
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc{} && ptr == end;
}

}  // namespace

int main(int argc, char** argv) {
    tw::synth_model::Options options;
    std::string out;
    bool heads_given = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--base") {
            options.width = 512;
            options.heads = 8;
            options.audio_layers = 6;
            options.text_layers = 6;
            heads_given = true;
            continue;
        }
        if (arg == "--broken") {
            options.broken = true;
            continue;
        }
        if (i + 1 >= argc) return usage(("missing value after " + std::string(arg)).c_str());
        const std::string_view value = argv[++i];
        if (arg == "--out") {
            out = value;
        } else if (arg == "--text") {
            options.words.clear();
            std::istringstream words{std::string(value)};
            for (std::string word; words >> word;) options.words.push_back(word);
        } else {
            std::int32_t* target = arg == "--width"          ? &options.width
                                   : arg == "--heads"        ? &options.heads
                                   : arg == "--audio-layers" ? &options.audio_layers
                                   : arg == "--text-layers"  ? &options.text_layers
                                   : arg == "--text-ctx"     ? &options.text_ctx
                                                             : nullptr;
            if (target == nullptr) return usage(("unknown option " + std::string(arg)).c_str());
            if (!parse_int(value, *target)) return usage(("not a number after " + std::string(arg)).c_str());
            if (arg == "--heads") heads_given = true;
        }
    }
    if (out.empty()) return usage("--out is required");
    if (!heads_given) options.heads = options.width >= 64 && options.width % 64 == 0 ? options.width / 64 : 1;

    if (auto written = tw::synth_model::write_model(options, out); !written) {
        std::fprintf(stderr, "tw_synth_model: %s\n", written.error().c_str());
        return 1;
    }
    return 0;
}
