// A microphone recording through the scenario driver: the simulated three-channel microphone plays a WAV file
// as the script feeds it; start, status while recording (duration, level), pause, resume, stop, the upload of
// the finished file to a PUT server (whose copy is checked byte for byte and sample by sample against the
// microphone's source), a refused upload, and deletion inside and outside the data folder.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fakes/put_server.hpp"
#include "support/driver_run.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr uint16_t kChannels = 3;
constexpr uint32_t kRate = 16000;

void put(std::string& b, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A WAV header for three 16-bit channels: the plain form, or WAVE_FORMAT_EXTENSIBLE with the PCM sub-format
// (as the recorder writes it).
std::string wav_header(bool extensible, uint32_t data_bytes) {
    std::string h = "RIFF";
    put(h, data_bytes + (extensible ? 60 : 36), 4);
    h += "WAVEfmt ";
    put(h, extensible ? 40 : 16, 4);
    put(h, extensible ? 0xFFFE : 1, 2);
    put(h, kChannels, 2);
    put(h, kRate, 4);
    put(h, kRate * kChannels * 2, 4);
    put(h, kChannels * 2, 2);
    put(h, 16, 2);
    if (extensible) {
        put(h, 22, 2);
        put(h, 16, 2);
        put(h, 0x7, 4);
        h += std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
    }
    h += "data";
    put(h, data_bytes, 4);
    return h;
}

// The microphone's source: a plain 16-bit PCM file with a different ramp on each channel.
std::vector<int16_t> write_source(const fs::path& path, size_t frames) {
    std::vector<int16_t> samples;
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < kChannels; ++c)
            samples.push_back(static_cast<int16_t>(static_cast<int>((f * 37 + c * 1000) % 8000) - 4000));
    std::string b = wav_header(false, static_cast<uint32_t>(samples.size() * 2));
    for (int16_t s : samples) put(b, static_cast<uint16_t>(s), 2);
    std::ofstream(path, std::ios::binary) << b;
    return samples;
}

// The level the recorder reports after one buffer from silence: 0.3 x its RMS.
double level_of(const std::vector<int16_t>& samples) {
    double sum = 0;
    for (int16_t s : samples) sum += (s / 32767.0) * (s / 32767.0);
    return 0.3f * static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

std::string local_stem(std::time_t t) {
    std::tm tm{};
    t += 14 * 3600;  // Pacific/Kiritimati, UTC+14 all year
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d_%H%M%S", &tm);
    return std::string("recording_") + text;
}

// A time zone far from UTC, so that a name in UTC would show.
struct Scenario : tw::testing::DriverRun {
    Scenario() : DriverRun("tw-recorder-it", "TZ=Pacific/Kiritimati") { with_data_home(); }
};

json cmd(const char* name, json args = json::object()) {
    return {{"cmd", name}, {"args", std::move(args)}};
}
json feed(size_t frames) {
    return {{"feed_microphone", {{"frames", frames}}}};
}
json advance(int ms) {
    return {{"advance_clock", {{"ms", ms}, {"sleepers", 0}}}};
}
json status(bool recording, bool paused, double duration, json path, json level) {
    return {{"is_recording", recording},
            {"is_paused", paused},
            {"duration_seconds", duration},
            {"file_path", std::move(path)},
            {"audio_level", std::move(level)},
            {"error", nullptr}};
}

TEST(MicrophoneRecording, RecordPauseStopUploadAndDeleteThroughTheDriver) {
    Scenario s;
    const auto source = write_source(s.dir() / "voice.wav", 6000);
    auto accepting = tw::fakes::PutServer::start();
    auto refusing = tw::fakes::PutServer::start({403, "<Error>AccessDenied</Error>"});
    ASSERT_TRUE(accepting && refusing);
    const std::string world = R"({"clock": "manual",
        "microphone": {"format": "I16", "pacing": "manual", "source": {"wav": "voice.wav"}}})";
    const std::string outside = (s.dir() / "voice.wav").string();
    const std::string upload_url = (*accepting)->url("/uploads/voice-note.wav?X-Signature=ab%2Fc");
    const std::time_t before = std::time(nullptr);

    // First run: the recording.
    const std::vector<json> script = {
        cmd("get_recording_status"),
        cmd("start_audio_recording"),
        cmd("start_audio_recording"),
        feed(0),  // once the stream plays: the recording's start instant has been taken
        advance(1500),
        feed(1600),
        cmd("get_recording_status"),
        cmd("toggle_pause_recording"),
        advance(1000),
        feed(800),  // paused: dropped
        cmd("get_recording_status"),
        cmd("toggle_pause_recording"),
        feed(1600),
        cmd("stop_audio_recording"),
        cmd("stop_audio_recording"),
        cmd("toggle_pause_recording"),
    };
    auto out = s.run(world, script);
    const std::time_t after = std::time(nullptr);
    ASSERT_EQ(out.size(), script.size()) << s.log();
    ASSERT_TRUE(out[1].contains("ok")) << out[1];
    const std::string path = out[1]["ok"];
    const fs::path name = fs::path(path).filename();
    EXPECT_EQ(fs::path(path).parent_path(), s.data_dir());
    bool named_in_local_time = false;
    for (std::time_t t = before; t <= after; ++t)
        named_in_local_time = named_in_local_time || name == local_stem(t) + ".wav";
    EXPECT_TRUE(named_in_local_time) << name;

    const std::vector<int16_t> first(source.begin(), source.begin() + 1600 * kChannels);
    EXPECT_EQ(out[0], json({{"ok", status(false, false, 0, nullptr, 0)}}));
    EXPECT_EQ(out[2], json({{"err", "Already recording"}}));
    EXPECT_EQ(out[5], json({{"ok", 1}}));
    const json& recording = out[6]["ok"];
    EXPECT_EQ(recording["is_recording"], true);
    EXPECT_EQ(recording["duration_seconds"], 1.5);
    EXPECT_NEAR(recording["audio_level"].get<double>(), level_of(first), 1e-6);
    EXPECT_EQ(out[7], json({{"ok", true}}));
    EXPECT_EQ(out[10]["ok"]["is_paused"], true);
    EXPECT_EQ(out[10]["ok"]["duration_seconds"], 1.5);
    EXPECT_EQ(out[10]["ok"]["audio_level"], recording["audio_level"]);
    EXPECT_EQ(out[11], json({{"ok", false}}));
    // The paused second counts in the duration, not in the file.
    EXPECT_EQ(out[13], json({{"ok", status(false, false, 2.5, path, 0)}}));
    EXPECT_EQ(out[14], json({{"err", "Not recording"}}));
    EXPECT_EQ(out[15], json({{"err", "Not recording"}}));
    EXPECT_NE(s.log().find("Recording stopped. File saved to: " + path + "\n"), std::string::npos) << s.log();

    // Second run, on the file the first one left: upload, a refused upload, deletions.
    const std::vector<json> transfer = {
        cmd("upload_file_to_presigned_url",
            {{"filePath", path}, {"uploadUrl", upload_url}, {"contentType", "audio/wav"}}),
        cmd("upload_file_to_presigned_url",
            {{"filePath", path}, {"uploadUrl", (*refusing)->url("/u")}, {"contentType", "audio/wav"}}),
        cmd("upload_file_to_presigned_url", {{"filePath", path}, {"uploadUrl", upload_url}}),
        cmd("delete_local_file", {{"filePath", outside}}),
        cmd("delete_local_file", {{"filePath", path}}),
        cmd("delete_local_file", {{"filePath", path}}),
        cmd("upload_file_to_presigned_url",
            {{"filePath", path}, {"uploadUrl", upload_url}, {"contentType", "audio/wav"}}),
    };
    out = s.run(world, transfer);
    ASSERT_EQ(out.size(), transfer.size()) << s.log();
    EXPECT_EQ(out[0], json({{"ok", nullptr}}));
    EXPECT_EQ(out[1], json({{"err",
                             "curl upload failed (status Some(22)): curl: (22) The requested URL returned "
                             "error: 403\n<Error>AccessDenied</Error>"}}));
    EXPECT_EQ(out[2], json({{"err",
                             "invalid args `contentType` for command `upload_file_to_presigned_url`: command "
                             "upload_file_to_presigned_url missing required key contentType"}}));
    EXPECT_EQ(out[3], json({{"err", "failed to delete " + outside +
                                        ": not a regular file inside the application data folder"}}));
    EXPECT_EQ(out[4], json({{"ok", nullptr}}));
    EXPECT_EQ(out[5],
              json({{"err", "failed to delete " + path + ": No such file or directory (os error 2)"}}));
    EXPECT_EQ(out[6], json({{"err", "file does not exist: " + path}}));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(path));

    // What the server received is the whole finished file: the extensible header with its sizes, then the
    // first 1600 frames and, after the 800 dropped while paused, the next 1600.
    auto requests = (*accepting)->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].target, "/uploads/voice-note.wav?X-Signature=ab%2Fc");
    EXPECT_EQ(requests[0].content_type, "audio/wav");
    std::vector<int16_t> expected = first;
    expected.insert(expected.end(), source.begin() + 2400 * kChannels, source.begin() + 4000 * kChannels);
    const std::string& body = requests[0].body;
    ASSERT_EQ(body.size(), 68 + expected.size() * 2);
    EXPECT_EQ(body.substr(0, 68), wav_header(true, static_cast<uint32_t>(expected.size() * 2)));
    std::vector<int16_t> got(expected.size());
    std::memcpy(got.data(), body.data() + 68, got.size() * 2);
    EXPECT_EQ(got, expected);
}

}  // namespace
