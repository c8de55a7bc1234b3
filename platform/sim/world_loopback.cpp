// The world file's "loopback" section: the default output device whose sound loopback capture reads.
#include <cstdio>

#include "sim/loopback.hpp"
#include "sim/world_fields.hpp"
#include "sim/world_source.hpp"

namespace tw::platform::sim {

namespace {

struct StepField {
    const char* key;
    LoopbackStep step;
};

constexpr StepField kStepFields[] = {
    {"enumerator_fails", LoopbackStep::Enumerator}, {"endpoint_fails", LoopbackStep::Endpoint},
    {"activate_fails", LoopbackStep::Activate},     {"mix_format_fails", LoopbackStep::MixFormat},
    {"initialize_fails", LoopbackStep::Initialize}, {"service_fails", LoopbackStep::Service},
    {"start_fails", LoopbackStep::Start},
};

std::optional<LoopbackSamples> samples_named(const std::string& name) {
    static const std::pair<const char*, LoopbackSamples> kNames[] = {
        {"F32", LoopbackSamples::F32}, {"I16", LoopbackSamples::I16}, {"U8", LoopbackSamples::U8},
        {"I24", LoopbackSamples::I24}, {"I32", LoopbackSamples::I32}, {"F64", LoopbackSamples::F64}};
    for (const auto& [n, s] : kNames)
        if (name == n) return s;
    return std::nullopt;
}

// "00000003-0000-0010-8000-00AA00389B71", with or without braces.
std::optional<Guid> parse_guid(std::string text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    unsigned d1 = 0, d2 = 0, d3 = 0, b[8] = {};
    int used = 0;
    if (std::sscanf(text.c_str(), "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x%n", &d1, &d2, &d3, &b[0], &b[1],
                    &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
        used != 36)
        return std::nullopt;
    Guid g{d1, static_cast<uint16_t>(d2), static_cast<uint16_t>(d3), {}};
    for (int i = 0; i < 8; ++i) g.data4[static_cast<size_t>(i)] = static_cast<uint8_t>(b[i]);
    return g;
}

// {"code": "0x88890008" or an integer, "message": "..."}
Result<HresultFailure> parse_failure(const json& v, const std::string& where) {
    if (!v.is_object())
        return err("world file: " + where + " must be an object {\"code\": ..., \"message\": ...}");
    Fields f(v, where);
    HresultFailure failure;
    failure.message = f.string("message", "");
    if (f.error()) return err(*f.error());
    const json* code = f.find("code");
    bool ok = false;
    if (code && code->is_number_unsigned() && code->get<uint64_t>() <= UINT32_MAX) {
        failure.code = static_cast<uint32_t>(code->get<uint64_t>());
        ok = true;
    } else if (code && code->is_string()) {
        const std::string s = code->get<std::string>();
        unsigned long n = 0;
        int used = 0;
        ok = s.size() > 2 && s.size() <= 10 && (s.starts_with("0x") || s.starts_with("0X")) &&
             std::sscanf(s.c_str() + 2, "%lx%n", &n, &used) == 1 && used == static_cast<int>(s.size() - 2);
        failure.code = static_cast<uint32_t>(n);
    }
    if (!ok)
        return err("world file: " + where + ".code must be \"0x\" and up to eight hex digits, or an integer");
    return failure;
}

}  // namespace

Result<void> parse_loopback(const json& obj, const std::filesystem::path& base_dir, SimLoopback& loopback) {
    if (!obj.is_object()) return err("world file: loopback must be an object");
    Fields f(obj, "loopback");
    LoopbackSettings s;
    s.present = f.boolean("present", true);
    const bool rate_given = f.find("rate"), channels_given = f.find("channels");
    s.sample_rate = static_cast<uint32_t>(f.unsigned_int("rate", 48000, 1, UINT32_MAX));
    s.channels = static_cast<uint16_t>(f.unsigned_int("channels", 2, 1, UINT16_MAX));
    std::string format = f.string("format", "F32");
    std::string tag = f.string("tag", "extensible");
    auto sub_format = f.string_or_null("sub_format");
    s.playing = f.boolean("playing", true);
    std::string idle = f.string("when_idle", "silent_packets");
    s.packet_frames = static_cast<uint32_t>(f.unsigned_int("packet_frames", 0, 1, UINT32_MAX));
    if (f.error()) return err(*f.error());

    auto samples = samples_named(format);
    if (!samples) return err("world file: loopback.format must be one of F32, I16, U8, I24, I32, F64");
    s.samples = *samples;
    if (tag != "extensible" && tag != "plain")
        return err("world file: loopback.tag must be \"extensible\" or \"plain\"");
    s.extensible = tag == "extensible";
    if (sub_format) {
        s.sub_format = parse_guid(*sub_format);
        if (!s.sub_format)
            return err(
                "world file: loopback.sub_format must be a GUID like 00000003-0000-0010-8000-00AA00389B71");
    }
    if (idle != "silent_packets" && idle != "no_packets")
        return err("world file: loopback.when_idle must be \"silent_packets\" or \"no_packets\"");
    s.idle = idle == "no_packets" ? LoopbackIdle::NoPackets : LoopbackIdle::SilentPackets;
    if (const json* src = f.find("source")) {
        auto source = parse_source(*src, "loopback.source", base_dir);
        if (!source) return std::move(source).take_error();
        if (source->wav_rate && !rate_given) s.sample_rate = source->wav_rate;
        if (source->wav_channels && !channels_given) s.channels = source->wav_channels;
        s.source = std::move(source->source);
    }

    std::vector<std::pair<LoopbackStep, HresultFailure>> failures;
    for (const auto& [key, step] : kStepFields) {
        const json* v = f.find(key);
        if (!v || v->is_null()) continue;
        auto failure = parse_failure(*v, std::string("loopback.") + key);
        if (!failure) return std::move(failure).take_error();
        failures.emplace_back(step, std::move(*failure));
    }
    if (auto ok = loopback.configure(std::move(s)); !ok) return err("world file: loopback: " + ok.error());
    for (auto& [step, failure] : failures) loopback.fail(step, std::move(failure));
    return {};
}

}  // namespace tw::platform::sim
