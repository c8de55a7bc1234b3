// The world file's "loopback" section: what it sets on the simulated output device and what it refuses.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio_fixtures.hpp"
#include "sim/world.hpp"

namespace tw::platform::sim {
namespace {

using nlohmann::json;

TEST(SimLoopbackWorld, TheSectionDescribesTheOutputDevice) {
    testing::ScratchDir dir("tw-sysaudio");
    testing::write_wav(dir.path / "music.wav", 1, 44100, {100, -100, 200});
    auto world = parse_world(json::parse(R"({"loopback": {
        "format": "I16", "tag": "plain", "source": {"wav": "music.wav", "loop": true},
        "when_idle": "no_packets", "playing": false, "packet_frames": 441,
        "initialize_fails": {"code": "0x88890008"},
        "start_fails": {"code": 2290679812, "message": "The device was unplugged."}}})"),
                             dir.path);
    ASSERT_TRUE(world) << world.error();
    ASSERT_EQ(world->services().loopback, world->loopback);
    LoopbackSettings s = world->loopback->settings();
    EXPECT_EQ(s.samples, LoopbackSamples::I16);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.sample_rate, 44100u);
    EXPECT_EQ(s.idle, LoopbackIdle::NoPackets);
    EXPECT_FALSE(s.playing);
    EXPECT_EQ(s.packet_frames, 441u);
    ASSERT_EQ(s.source.kind, MicSource::Kind::Clip);
    EXPECT_TRUE(s.source.loop);
    WaveFormat f = mix_format_of(s);
    EXPECT_EQ(f.format_tag, kWaveFormatPcm);
    EXPECT_EQ(f.block_align, 2);
    EXPECT_EQ(f.avg_bytes_per_sec, 88200u);

    // The failures reach the steps they name.
    auto enumerator = world->loopback->create_device_enumerator();
    ASSERT_TRUE(enumerator);
    auto endpoint = (*enumerator)->default_render_endpoint();
    ASSERT_TRUE(endpoint);
    auto client = (*endpoint)->activate_audio_client();
    ASSERT_TRUE(client);
    auto init = (*client)->initialize(ShareMode::Shared, kStreamFlagLoopback, 10'000'000, 0, f);
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error(), "0x88890008");
}

TEST(SimLoopbackWorld, TheDefaultDeviceIsExtensibleFloatStereo) {
    auto world = parse_world(json::object());
    ASSERT_TRUE(world);
    WaveFormat f = mix_format_of(world->loopback->settings());
    EXPECT_EQ(f.format_tag, kWaveFormatExtensible);
    EXPECT_EQ(f.sub_format, kSubtypeIeeeFloat);
    EXPECT_EQ(f.channels, 2);
    EXPECT_EQ(f.samples_per_sec, 48000u);
    EXPECT_EQ(f.bits_per_sample, 32);
    EXPECT_EQ(f.block_align, 8);
    EXPECT_EQ(f.channel_mask, 3u);
}

TEST(SimLoopbackWorld, RefusalsNameTheField) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"loopback": {"format": "S24"}})",
         "world file: loopback.format must be one of F32, I16, U8, I24, I32, F64"},
        {R"({"loopback": {"rate": 0}})", "world file: loopback.rate must be an integer from 1 to 4294967295"},
        {R"({"loopback": {"when_idle": "nothing"}})",
         "world file: loopback.when_idle must be \"silent_packets\" or \"no_packets\""},
        {R"({"loopback": {"start_fails": {"code": "0xZZ"}}})",
         "world file: loopback.start_fails.code must be \"0x\" and up to eight hex digits, or an integer"},
        {R"({"loopback": {"sub_format": "float"}})",
         "world file: loopback.sub_format must be a GUID like 00000003-0000-0010-8000-00AA00389B71"},
        {R"({"loopback": {"channels": 2, "source": {"tone_hz": -1}}})",
         "world file: loopback.source.tone_hz must be positive"},
        {R"({"loopback": {"playing": "yes"}})", "world file: loopback.playing has the wrong type"},
    };
    for (const auto& [doc, text] : cases) {
        auto world = parse_world(json::parse(doc));
        ASSERT_FALSE(world) << doc;
        EXPECT_EQ(world.error(), text);
    }
}

TEST(SimLoopbackWorld, AnExtensibleSubFormatCanBeAnyGuid) {
    auto world =
        parse_world(json::parse(R"({"loopback": {"sub_format": "{00000092-0000-0010-8000-00aa00389b71}"}})"));
    ASSERT_TRUE(world) << world.error();
    Guid want{0x92, 0, 0x10, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
    EXPECT_EQ(mix_format_of(world->loopback->settings()).sub_format, want);
}

}  // namespace
}  // namespace tw::platform::sim
