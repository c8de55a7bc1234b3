#include "sim/world_source.hpp"

#include "sim/world_fields.hpp"

namespace tw::platform::sim {

Result<SourceSection> parse_source(const json& src, const std::string& where,
                                   const std::filesystem::path& base_dir) {
    if (!src.is_object()) return err("world file: " + where + " must be an object");
    Fields g(src, where);
    int kinds =
        int(g.find("wav") != nullptr) + int(g.find("tone_hz") != nullptr) + int(g.find("silence") != nullptr);
    if (kinds != 1) return err("world file: " + where + " must have exactly one of wav, tone_hz and silence");
    SourceSection out;
    if (g.find("wav")) {
        std::filesystem::path file = g.string("wav", "");
        bool loop = g.boolean("loop", false);
        if (g.error()) return err(*g.error());
        if (file.is_relative()) file = base_dir / file;
        auto clip = read_wav(file);
        if (!clip) return err("world file: " + where + ".wav: " + clip.error());
        out.wav_rate = clip->sample_rate;
        out.wav_channels = clip->channels;
        out.source = MicSource::of_clip(std::make_shared<const AudioClip>(std::move(*clip)), loop);
    } else if (g.find("tone_hz")) {
        double hz = g.number("tone_hz", 0);
        double amplitude = g.number("amplitude", 0.5);
        if (g.error()) return err(*g.error());
        if (!(hz > 0)) return err("world file: " + where + ".tone_hz must be positive");
        out.source = MicSource::tone(hz, amplitude);
    } else {
        const json* v = g.find("silence");
        if (!v->is_boolean() || !v->get<bool>()) return err("world file: " + where + ".silence must be true");
    }
    return out;
}

}  // namespace tw::platform::sim
