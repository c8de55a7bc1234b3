// A system-audio recording through the scenario driver: the simulated output device plays a loud tone, the
// simulated microphone a second one at half the rate; start, status while recording, stop, and the finished
// file checked sample by sample against the two sources mixed by the recorder's rules, and by sox.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "support/driver_run.hpp"
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Wav {
    uint16_t channels = 0;
    uint32_t rate = 0;
    std::vector<int16_t> samples;
};

void put(std::string& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void write_wav(const fs::path& path, const Wav& w) {
    std::string b = "RIFF";
    const auto data = static_cast<uint32_t>(w.samples.size() * 2);
    put(b, 36 + data, 4);
    b += "WAVEfmt ";
    put(b, 16, 4);
    put(b, 1, 2);
    put(b, w.channels, 2);
    put(b, w.rate, 4);
    put(b, w.rate * w.channels * 2u, 4);
    put(b, w.channels * 2u, 2);
    put(b, 16, 2);
    b += "data";
    put(b, data, 4);
    for (int16_t s : w.samples) put(b, static_cast<uint16_t>(s), 2);
    std::ofstream(path, std::ios::binary) << b;
}

// A plain 16-bit PCM file as the recorder writes it.
Wav read_wav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; };
    Wav w;
    EXPECT_GE(b.size(), 44u);
    if (b.size() < 44) return w;
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(u16(20), 1);
    EXPECT_EQ(u16(34), 16);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32(40), b.size() - 44);
    EXPECT_EQ(u32(4), b.size() - 8);
    w.channels = u16(22);
    w.rate = u32(24);
    for (size_t at = 44; at + 1 < b.size(); at += 2) w.samples.push_back(static_cast<int16_t>(u16(at)));
    return w;
}

Wav tone(uint16_t channels, uint32_t rate, double hz, double amplitude, double seconds) {
    Wav w{channels, rate, {}};
    const auto frames = static_cast<size_t>(rate * seconds);
    for (size_t f = 0; f < frames; ++f) {
        const double v =
            amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(f) / rate);
        for (uint16_t c = 0; c < channels; ++c)
            w.samples.push_back(static_cast<int16_t>(std::lround(c == 0 ? v : -v * 0.8)));
    }
    return w;
}

// The loopback capture's conversion of what the device delivered (the source sample over 32768 as a float).
int16_t captured(int16_t source) {
    const float x = std::clamp(static_cast<float>(source) / 32768.0f, -1.0f, 1.0f);
    return static_cast<int16_t>(x * 32767.0f);
}

// The main file as the mix must make it from the first `main_frames` frames of the played source and the
// first `mic_frames` frames of the microphone source (24 kHz into 48 kHz: a step of one half).
std::vector<int16_t> expected_mix(const Wav& played, const Wav& voice, size_t main_frames,
                                  size_t mic_frames) {
    std::vector<int16_t> out;
    auto mic = [&](size_t j) { return static_cast<float>(voice.samples[std::min(j, mic_frames - 1)]); };
    for (size_t i = 0; i < main_frames; ++i) {
        const size_t k = i / 2;
        const float f = (i % 2) ? 0.5f : 0.0f;
        const float p = mic(k), q = mic(k + 1);
        const auto m = static_cast<int32_t>(std::trunc(p + (q - p) * f));
        for (int c = 0; c < 2; ++c) {
            const int32_t s = captured(played.samples[i * 2 + c]) + m;
            out.push_back(static_cast<int16_t>(std::clamp(s, -32768, 32767)));
        }
    }
    return out;
}

std::string utc_stem(std::time_t t) {
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
    return std::string("system_audio_") + text;
}

// A time zone far from UTC, so that a name in local time would show.
struct Scenario : tw::testing::DriverRun {
    Scenario() : DriverRun("tw-sysaudio-it", "TZ=Pacific/Kiritimati") { with_data_home(); }
};

std::string shell_output(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST(SystemAudioRecording, TheFinishedFileIsThePlayedSoundWithTheMicrophoneMixedIn) {
    Scenario s;
    const Wav played = tone(2, 48000, 440, 0.9, 4.0);
    const Wav voice = tone(1, 24000, 300, 0.5, 4.0);
    write_wav(s.dir() / "played.wav", played);
    write_wav(s.dir() / "voice.wav", voice);
    const std::time_t before = std::time(nullptr);
    auto out = s.run(R"({"loopback": {"source": {"wav": "played.wav"}},
                         "microphone": {"format": "I16", "source": {"wav": "voice.wav"}}})",
                     R"({"cmd":"get_system_audio_status"}
{"cmd":"start_system_audio_recording","args":{"wantVideo":"yes"}}
{"cmd":"start_system_audio_recording","args":{"wantVideo":null}}
{"cmd":"start_system_audio_recording"}
{"until":{"line":{"cmd":"get_system_audio_status"},"pointer":"/duration_seconds","at_least":0.6}}
{"until":{"line":{"cmd":"get_system_audio_status"},"pointer":"/audio_level","at_least":0.565,"at_most":0.585}}
{"cmd":"stop_system_audio_recording"}
{"cmd":"get_system_audio_status"}
{"cmd":"stop_system_audio_recording"}
)");
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(out.size(), 9u) << json(out).dump() << s.log();
    EXPECT_EQ(out[0], json::parse(R"({"ok":{"is_recording":false,"duration_seconds":0,"file_path":null,
                                      "audio_level":0,"media_type":"audio","error":null,"frames_dropped":0}})"));
    EXPECT_TRUE(out[1]["err"].get<std::string>().starts_with(
        "invalid args `wantVideo` for command `start_system_audio_recording`: "))
        << out[1];
    // A null request for video records audio.
    const std::string path = out[2]["ok"].get<std::string>();
    EXPECT_EQ(fs::path(path).parent_path(), s.data_dir());
    const std::string name = fs::path(path).filename().string();
    bool named_in_utc = false;
    for (std::time_t t = before; t <= after; ++t) named_in_utc = named_in_utc || name == utc_stem(t) + ".wav";
    EXPECT_TRUE(named_in_utc) << name;
    EXPECT_EQ(out[3], json::parse(R"({"err":"System audio recording already in progress"})"));

    EXPECT_GE(out[4]["ok"]["duration_seconds"].get<double>(), 0.6);
    const json& live = out[5]["ok"];
    EXPECT_EQ(live["is_recording"], true);
    EXPECT_GE(live["duration_seconds"].get<double>(), 0.59);
    EXPECT_LT(live["duration_seconds"].get<double>(), 5.0);
    EXPECT_EQ(live["file_path"], path);
    EXPECT_EQ(live["media_type"], "audio");
    // A 0.9 sine on the left and 0.72 on the right: an RMS of about 0.576.
    EXPECT_NEAR(live["audio_level"].get<double>(), 0.575, 0.01);

    const json& stopped = out[6]["ok"];
    EXPECT_EQ(stopped["is_recording"], false);
    EXPECT_GE(stopped["duration_seconds"].get<double>(), live["duration_seconds"].get<double>());
    EXPECT_EQ(stopped["file_path"], path);
    EXPECT_EQ(stopped["media_type"], "audio");
    EXPECT_EQ(out[7]["ok"]["is_recording"], false);
    EXPECT_EQ(out[7]["ok"]["duration_seconds"], 0);
    EXPECT_EQ(out[7]["ok"]["file_path"], path);
    EXPECT_EQ(out[8], json::parse(R"({"err":"Not recording"})"));

    // Only the finished file is left, and it holds what played with the microphone added.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(s.data_dir())) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{name});
    const Wav got = read_wav(path);
    EXPECT_EQ(got.channels, 2);
    EXPECT_EQ(got.rate, 48000u);
    const size_t frames = got.samples.size() / 2;
    // The loopback is paced by the real clock, which a loaded machine lags: some of the 600 ms, not all.
    ASSERT_GT(frames, 48000u / 100);
    ASSERT_LT(frames, played.samples.size() / 2);

    // The microphone's length is not reported; where the mix with the whole microphone source first differs
    // tells it, and the mix with that length must then match in every sample.
    auto full = expected_mix(played, voice, frames, voice.samples.size());
    size_t first_diff = std::mismatch(full.begin(), full.end(), got.samples.begin()).first - full.begin();
    bool matched = first_diff == full.size();
    for (size_t m = first_diff / 4 > 3 ? first_diff / 4 - 3 : 1; !matched && m < first_diff / 4 + 4; ++m)
        matched = expected_mix(played, voice, frames, m) == got.samples;
    EXPECT_TRUE(matched) << "first difference at sample " << first_diff << " of " << full.size();
    // The loud tones clip.
    EXPECT_NE(std::find(got.samples.begin(), got.samples.end(), 32767), got.samples.end());
    EXPECT_NE(s.log().find("[SystemAudio Windows] mic mix done in "), std::string::npos) << s.log();

    if (std::system("command -v sox > /dev/null") != 0) GTEST_SKIP() << "needs sox";
    EXPECT_EQ(shell_output("sox --i -c '" + path + "'"), "2");
    EXPECT_EQ(shell_output("sox --i -r '" + path + "'"), "48000");
    EXPECT_EQ(shell_output("sox --i -b '" + path + "'"), "16");
    EXPECT_EQ(shell_output("sox --i -e '" + path + "'"), "Signed Integer PCM");
    EXPECT_EQ(shell_output("sox --i -s '" + path + "'"), std::to_string(frames));
}

TEST(SystemAudioRecording, WhenTheOutputDeviceFailsTheMicrophoneRecordingIsTheResult) {
    Scenario s;
    const Wav voice = tone(1, 24000, 300, 0.5, 4.0);
    write_wav(s.dir() / "voice.wav", voice);
    auto out = s.run(R"({"loopback": {"initialize_fails": {"code": "0x88890008"}},
                         "microphone": {"format": "I16", "source": {"wav": "voice.wav"}, "pacing": "manual"}})",
                     R"({"cmd":"start_system_audio_recording"}
{"feed_microphone":{"frames":12000,"streams":1}}
{"cmd":"get_system_audio_status"}
{"cmd":"stop_system_audio_recording"}
)");
    ASSERT_EQ(out.size(), 4u) << json(out).dump() << s.log();
    const std::string path = out[0]["ok"].get<std::string>();
    EXPECT_EQ(out[1], json::parse(R"({"ok":1})")) << "half a second of the voice fed to the side microphone";
    EXPECT_EQ(out[2]["ok"]["is_recording"], true);
    EXPECT_EQ(out[2]["ok"]["audio_level"], 0);
    EXPECT_EQ(out[3]["ok"]["file_path"], path);
    EXPECT_NE(s.log().find(
                  "[SystemAudio Windows] capture thread error: IAudioClient::Initialize (loopback) failed: "
                  "0x88890008"),
              std::string::npos)
        << s.log();
    const Wav got = read_wav(path);
    EXPECT_EQ(got.channels, 1);
    EXPECT_EQ(got.rate, 24000u);
    EXPECT_EQ(got.samples.size(), 12000u);
    EXPECT_TRUE(std::equal(got.samples.begin(), got.samples.end(), voice.samples.begin()));
    EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("mic.wav")));
}

}  // namespace
