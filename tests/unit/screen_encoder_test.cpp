// The capture layer's MP4 encoder: its settings, and the files it writes as ffprobe and ffmpeg read them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "capture/ffmpeg_encoder.hpp"
#include "capture/frame_admission.hpp"
#include "capture/mp4_file.hpp"
#include "platform/encoder.hpp"
#include "sim/frame_pattern.hpp"
#include "sim/screen_capture.hpp"
#include "support/eventually.hpp"
#include "support/media_probe.hpp"
#include "support/scratch_dir.hpp"

namespace tw::platform {
namespace {

using sim::Bgra;

TEST(ScreenEncoderSettings, TheBitRateFollowsThePictureSize) {
    struct Case {
        uint32_t w, h, rate;
    };
    for (auto c : {Case{1920, 1080, 6'220'800}, Case{3840, 2160, 12'000'000}, Case{640, 480, 1'500'000},
                   Case{1000, 500, 1'500'000}, Case{1002, 500, 1'503'000}, Case{65536, 65536, 12'000'000}}) {
        EXPECT_EQ(screen_video_bit_rate(c.w, c.h), c.rate) << c.w << " x " << c.h;
        VideoSettings v = screen_video_settings(c.w, c.h);
        EXPECT_EQ(v.bit_rate, c.rate);
        EXPECT_EQ(v.sub_type, VideoCodec::H264);
        EXPECT_EQ(v.frame_rate, 30u);
        EXPECT_EQ(v.pixel_aspect_num, 1u);
        EXPECT_EQ(v.pixel_aspect_den, 1u);
        EXPECT_TRUE(v.enabled);
    }
    EXPECT_EQ(screen_video_settings(1366, 768), screen_video_settings(1366, 768));
}

TEST(ScreenEncoderSettings, AudioRunsAtTheMicrophoneRateOrIsDisabledAt48k) {
    AudioSettings with = screen_audio_settings(true, 44'100);
    EXPECT_EQ(with.sample_rate, 44'100u);
    EXPECT_TRUE(with.enabled);
    AudioSettings without = screen_audio_settings(false, 44'100);
    EXPECT_EQ(without.sample_rate, 48'000u);
    EXPECT_FALSE(without.enabled);
    for (const auto& a : {with, without}) {
        EXPECT_EQ(a.sub_type, AudioCodec::Aac);
        EXPECT_EQ(a.bit_rate, 192'000u);
        EXPECT_EQ(a.channels, 2u);
        EXPECT_EQ(a.bits_per_sample, 16u);
    }
}

constexpr int64_t kFrame = 10'000'000 / 30;

// An encoder that takes `service_ms` for each frame, fed at 30 frames a second for a minute: the share of frames
// the admission keeps, the longest run it drops, and the most frames that waited.
struct Admitted {
    double share = 0;
    int longest_run = 0;
    size_t most_waiting = 0;
};
Admitted simulate(double service_ms, size_t keep_all = 4, size_t limit = 8) {
    FrameAdmission admission(keep_all, limit);
    size_t waiting = 0, kept = 0;
    double busy_until = 0;  // when the frame being encoded is done
    int run = 0;
    Admitted out;
    const int frames = 1800;
    for (int i = 0; i < frames; ++i) {
        const double now = i * 1000.0 / 30;
        // The encoder takes the next waiting frame whenever it is free.
        while (waiting > 0 && busy_until <= now) {
            --waiting;
            busy_until += service_ms;
        }
        if (admission.admit(waiting)) {
            ++kept;
            if (busy_until <= now) {
                busy_until = now + service_ms;  // taken at once
            } else {
                ++waiting;
            }
            run = 0;
        } else {
            out.longest_run = std::max(out.longest_run, ++run);
        }
        out.most_waiting = std::max(out.most_waiting, waiting);
    }
    out.share = double(kept) / frames;
    return out;
}

// Drops come only when the encoder is slower than the frames, as many as it cannot take, spread out: never
// more in a row than its slowness makes necessary, and never more waiting than the limit.
TEST(FrameAdmission, AnEncoderBehindKeepsAnEvenShareOfTheFrames) {
    struct Case {
        double service_ms;
        double share;     // kept, within 3 %
        int longest_run;  // at most this many dropped in a row
    };
    for (const Case c : {Case{20, 1.0, 0}, Case{33, 1.0, 0}, Case{40, 0.833, 1}, Case{50, 0.667, 1},
                         Case{100, 0.333, 2}, Case{250, 0.133, 7}}) {
        SCOPED_TRACE(c.service_ms);
        const Admitted a = simulate(c.service_ms);
        EXPECT_NEAR(a.share, c.share, 0.03);
        EXPECT_LE(a.longest_run, c.longest_run);
        EXPECT_LE(a.most_waiting, 8u);
    }
    // A stalled encoder: the queue fills to its limit, then every frame is dropped.
    FrameAdmission stalled(4, 8);
    size_t waiting = 0;
    for (int i = 0; i < 100; ++i)
        if (stalled.admit(waiting)) ++waiting;
    EXPECT_EQ(waiting, 8u);
}

// Waits for room in the encoder's queue, so that a test sending faster than real time loses no frame.
void wait_for_room(MediaEncoder& e) {
    while (e.stats().queued >= e.stats().queue_capacity) std::this_thread::yield();
}

// One 100 ms buffer of a 16-bit stereo tone.
std::vector<std::byte> tone_buffer(uint32_t rate) {
    std::vector<int16_t> s(rate / 10 * 2);
    for (size_t i = 0; i < s.size() / 2; ++i) s[2 * i] = s[2 * i + 1] = static_cast<int16_t>((i % 100) * 200 - 10000);
    std::vector<std::byte> b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

Bgra pixel_at(const std::vector<std::byte>& pic, uint32_t width, uint32_t x, uint32_t y) {
    Bgra v;
    std::memcpy(&v, pic.data() + (size_t{y} * width + x) * 4, 4);
    return v;
}

bool near_colour(Bgra a, Bgra b, int tolerance = 24) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
    return true;
}

struct EncoderTest : ::testing::Test {
    testing::ScratchDir dir{"tw-encoder"};
    FfmpegEncoderFactory factory;

    std::unique_ptr<MediaEncoder> create(uint32_t w, uint32_t h, bool audio, uint32_t rate = 48'000,
                                         const std::string& name = "out.mp4") {
        auto e = factory.create(screen_video_settings(w, h), screen_audio_settings(audio, rate),
                                ContainerFormat::Mpeg4, dir.path / name);
        EXPECT_TRUE(e) << e.error();
        return e ? std::move(*e) : nullptr;
    }
};

TEST_F(EncoderTest, WritesH264AndAacThatReadBackFrameByFrame) {
    auto e = create(320, 240, true, 44'100);
    ASSERT_TRUE(e);
    ASSERT_TRUE(std::filesystem::exists(dir.path / "out.mp4"));
    sim::SimMemoryFrame f(320, 240);
    auto audio = tone_buffer(44'100);
    const int64_t start = 123'456'789;
    for (uint32_t i = 0; i < 45; ++i) {
        f.paint(0xFF2060C0, i);
        f.set_time(start + i * kFrame);
        wait_for_room(*e);
        ASSERT_TRUE(e->send_frame(f));
        if (i % 3 == 0) {
            ASSERT_TRUE(e->send_audio_buffer(audio));
        }
    }
    ASSERT_TRUE(e->finish());
    EXPECT_EQ(e->stats().frames_encoded, 45u);

    auto probe = testing::probe_media(dir.path / "out.mp4");
    auto v = testing::media_stream(probe, "video");
    auto a = testing::media_stream(probe, "audio");
    ASSERT_TRUE(v.is_object()) << probe.dump();
    ASSERT_TRUE(a.is_object()) << probe.dump();
    EXPECT_EQ(v["codec_name"], "h264");
    EXPECT_EQ(v["width"], 320);
    EXPECT_EQ(v["height"], 240);
    EXPECT_EQ(v["nb_read_frames"], "45");
    EXPECT_EQ(v.value("sample_aspect_ratio", "1:1"), "1:1");
    // The frames last 1/30 s each; the video starts 23 ms in (the audio's priming), which an average over the
    // track would count.
    EXPECT_EQ(v["r_frame_rate"], "30/1");
    EXPECT_EQ(a["codec_name"], "aac");
    EXPECT_EQ(a["sample_rate"], "44100");
    EXPECT_EQ(a["channels"], 2);
    EXPECT_NEAR(std::stod(a["duration"].get<std::string>()), 1.5, 0.05);

    auto pictures = testing::decode_video(dir.path / "out.mp4", 320, 240);
    ASSERT_EQ(pictures.size(), 45u);
    for (uint32_t i = 0; i < pictures.size(); ++i) {
        EXPECT_EQ(sim::read_counter(pictures[i].data(), 320, 240, 320 * 4), i);
        auto marker = sim::read_marker(pictures[i].data(), 320, 240, 320 * 4);
        ASSERT_TRUE(marker);
        EXPECT_TRUE(near_colour(*marker, 0xFF2060C0)) << std::hex << *marker;
    }
}

TEST_F(EncoderTest, WithoutAMicrophoneTheFileHoldsVideoOnly) {
    auto e = create(160, 120, false);
    ASSERT_TRUE(e);
    sim::SimMemoryFrame f(160, 120);
    for (uint32_t i = 0; i < 10; ++i) {
        f.paint(0xFF20A040, i);
        f.set_time(i * kFrame);
        wait_for_room(*e);
        ASSERT_TRUE(e->send_frame(f));
    }
    auto refused = e->send_audio_buffer(tone_buffer(48'000));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Audio encoding is disabled");
    ASSERT_TRUE(e->finish());
    auto probe = testing::probe_media(dir.path / "out.mp4");
    EXPECT_EQ(testing::media_stream(probe, "video")["nb_read_frames"], "10");
    EXPECT_TRUE(testing::media_stream(probe, "audio").is_null()) << probe.dump();
}

TEST_F(EncoderTest, ABottomUpBufferComesOutUpright) {
    const uint32_t w = 256, h = 128;
    auto e = create(w, h, false);
    ASSERT_TRUE(e);
    sim::SimMemoryFrame top_down(w, h);
    std::vector<std::byte> buffer(size_t{w} * h * 4);
    for (uint32_t i = 0; i < 6; ++i) {
        top_down.paint(0xFFC04020, 1000 + i);
        for (uint32_t r = 0; r < h; ++r)
            std::memcpy(buffer.data() + size_t{h - 1 - r} * w * 4, top_down.pixels() + size_t{r} * top_down.row_pitch(), w * 4);
        wait_for_room(*e);
        ASSERT_TRUE(e->send_frame_buffer(buffer, 5'000'000 + i * kFrame));
    }
    auto wrong = e->send_frame_buffer(std::span(buffer).first(100), 0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "Failed to send frame: a buffer of 100 bytes does not fill a 256 x 128 picture");
    ASSERT_TRUE(e->finish());
    auto pictures = testing::decode_video(dir.path / "out.mp4", w, h);
    ASSERT_EQ(pictures.size(), 6u);
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(sim::read_counter(pictures[i].data(), w, h, w * 4), 1000 + i);
}

TEST_F(EncoderTest, AFrameOfAnotherSizeSitsTopLeftOnBlack) {
    auto e = create(320, 240, false);
    ASSERT_TRUE(e);
    sim::SimMemoryFrame small(160, 120);
    small.paint(0xFF20A040, 0);
    small.set_time(0);
    ASSERT_TRUE(e->send_frame(small));
    sim::SimMemoryFrame large(640, 480);
    large.paint(0xFFC04020, 1);
    large.set_time(kFrame);
    ASSERT_TRUE(e->send_frame(large));
    ASSERT_TRUE(e->finish());
    auto pictures = testing::decode_video(dir.path / "out.mp4", 320, 240);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_TRUE(near_colour(pixel_at(pictures[0], 320, 64, 100), 0xFF20A040));
    EXPECT_TRUE(near_colour(pixel_at(pictures[0], 320, 250, 200), 0xFF000000));
    EXPECT_TRUE(near_colour(pixel_at(pictures[0], 320, 64, 200), 0xFF000000));
    EXPECT_EQ(sim::read_counter(pictures[1].data(), 320, 240, 320 * 4), 1u);
    EXPECT_TRUE(near_colour(pixel_at(pictures[1], 320, 300, 230), 0xFFC04020));
}

TEST_F(EncoderTest, TimesNeverGoBackwards) {
    auto e = create(160, 120, false);
    ASSERT_TRUE(e);
    sim::SimMemoryFrame f(160, 120);
    // A frame without a time in the middle, one whose time went backwards, and one without a time first.
    std::vector<std::optional<int64_t>> times = {std::nullopt, 1'000'000, 1'000'000 + kFrame, std::nullopt,
                                                 1'000'000 + 3 * kFrame, 1'000'000 + kFrame, 1'000'000 + 5 * kFrame};
    for (uint32_t i = 0; i < times.size(); ++i) {
        f.paint(0xFF808080, i);
        f.set_time(times[i]);
        wait_for_room(*e);
        ASSERT_TRUE(e->send_frame(f));
    }
    ASSERT_TRUE(e->finish());
    auto pts = testing::video_frame_times(dir.path / "out.mp4");
    ASSERT_EQ(pts.size(), times.size());
    std::sort(pts.begin(), pts.end());
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_LT(pts[i - 1], pts[i]);
    // Display order is send order: every frame's counter comes back in turn.
    auto pictures = testing::decode_video(dir.path / "out.mp4", 160, 120);
    ASSERT_EQ(pictures.size(), times.size());
    for (uint32_t i = 0; i < pictures.size(); ++i) EXPECT_EQ(sim::read_counter(pictures[i].data(), 160, 120, 640), i);
    EXPECT_NEAR(pts.back() - pts.front(), 5.0 / 30, 0.002);
}

// The counts of the drop lines ("... N frames dropped (M so far)"), in order.
std::vector<uint64_t> drop_counts(const std::string& log) {
    std::vector<uint64_t> counts;
    static const std::regex line(R"(\[encoder\] the encoder is behind: (\d+) frames? dropped \((\d+) so far\))");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        counts.push_back(std::stoull((*it)[1].str()));
    return counts;
}

TEST_F(EncoderTest, FinishDrainsEveryAcceptedFrameAndDropsAreLoggedAtMostOnceASecond) {
    EncoderOptions one_byte;
    one_byte.queue_bytes = 1;
    FfmpegEncoderFactory tiny(one_byte);
    auto created = tiny.create(screen_video_settings(640, 480), screen_audio_settings(false, 0),
                               ContainerFormat::Mpeg4, dir.path / "tiny.mp4");
    ASSERT_TRUE(created) << created.error();
    auto& e = *created;
    EXPECT_EQ(e->stats().queue_capacity, 1u);
    EXPECT_EQ(e->stats().queue_limit, 2u);
    sim::SimMemoryFrame f(640, 480);
    ::testing::internal::CaptureStderr();
    const uint32_t sent = 60;
    const auto began = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < sent; ++i) {
        f.paint(0xFF2060C0, i);
        f.set_time(i * kFrame);
        ASSERT_TRUE(e->send_frame(f));
    }
    ASSERT_TRUE(e->finish());
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::string log = ::testing::internal::GetCapturedStderr();
    EncoderStats s = e->stats();
    EXPECT_EQ(s.frames_accepted + s.frames_dropped, sent);
    EXPECT_GT(s.frames_dropped, 0u);
    EXPECT_EQ(s.frames_encoded, s.frames_accepted);
    EXPECT_EQ(s.queued, 0u);
    // One line as the drops begin, at most one more a second, and one at the end for the rest: every drop
    // counted once.
    const auto counts = drop_counts(log);
    EXPECT_GE(counts.size(), 1u) << log;
    EXPECT_LE(double(counts.size()), took + 2) << log;
    uint64_t total = 0;
    for (uint64_t n : counts) total += n;
    EXPECT_EQ(total, s.frames_dropped) << log;
    auto v = testing::media_stream(testing::probe_media(dir.path / "tiny.mp4"), "video");
    EXPECT_EQ(v["nb_read_frames"], std::to_string(s.frames_accepted));
}

// An encoder too slow for real time (100 ms a frame, a third of the frames' pace) keeps a third of the frames,
// spread over the whole recording, and every sample of the sound, which it takes as it comes.
TEST_F(EncoderTest, AStarvedEncoderDropsFramesEvenlyAndKeepsTheWholeSound) {
    EncoderOptions slow;
    slow.slow_video_frame = std::chrono::milliseconds(100);
    FfmpegEncoderFactory starved(slow);
    auto created = starved.create(screen_video_settings(320, 240), screen_audio_settings(true, 48'000),
                                  ContainerFormat::Mpeg4, dir.path / "starved.mp4");
    ASSERT_TRUE(created) << created.error();
    auto& e = *created;
    sim::SimMemoryFrame f(320, 240);
    const auto audio = tone_buffer(48'000);
    ::testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    const uint32_t frames = 120;  // 4 s at 30 frames a second, by the clock
    for (uint32_t i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(33'333) * i);
        f.paint(0xFF2060C0, i);
        f.set_time(i * kFrame);
        ASSERT_TRUE(e->send_frame(f));
        if (i % 3 == 2) {
            ASSERT_TRUE(e->send_audio_buffer(audio));
        }
    }
    ASSERT_TRUE(e->finish());
    const std::string log = ::testing::internal::GetCapturedStderr();
    const EncoderStats s = e->stats();
    EXPECT_EQ(s.frames_accepted + s.frames_dropped, frames);
    EXPECT_EQ(s.frames_encoded, s.frames_accepted);
    // About a third kept: the encoder's pace, less what the queue held at the end (a busy machine slows the
    // encoder further).
    EXPECT_GE(s.frames_accepted, frames / 8) << log;
    EXPECT_LE(s.frames_accepted, frames / 2) << log;
    EXPECT_FALSE(drop_counts(log).empty());

    const auto path = dir.path / "starved.mp4";
    auto times = testing::video_frame_times(path);
    ASSERT_EQ(times.size(), s.frames_accepted);
    std::sort(times.begin(), times.end());
    // Spread out: from the start to the end, mostly the two frames in three this encoder must drop between two
    // it keeps, and no long run (a frozen picture; a busy machine may stall the encoder a little more now and
    // then).
    EXPECT_LT(times.front(), 0.1);
    EXPECT_GT(times.back(), 3.5);
    double widest = 0, at = 0;
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) {
        gaps.push_back(times[i] - times[i - 1]);
        if (gaps.back() > widest) widest = gaps.back(), at = times[i - 1];
    }
    std::sort(gaps.begin(), gaps.end());
    // Evenly: the median gap within half again of the even spacing of the frames kept.
    EXPECT_LE(gaps[gaps.size() / 2], 1.5 * 4.0 / double(times.size())) << "the frames kept are not spread out";
    EXPECT_LE(widest, 0.5) << "a run of frames dropped after " << at << " s";
    // The sound: all 4 s that were sent.
    auto a = testing::media_stream(testing::probe_media(path), "audio");
    ASSERT_TRUE(a.is_object());
    EXPECT_NEAR(std::stod(a["duration"].get<std::string>()), 4.0, 0.05);
}

Mp4Layout layout_of(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    auto layout = read_mp4_layout(fd);
    ::close(fd);
    EXPECT_TRUE(layout);
    return layout ? *layout : Mp4Layout{};
}

// While the encoder writes, the file is fragmented and locked; one that its encoder abandoned (as a process that
// dies leaves it) keeps its whole fragments, and the repair cuts a torn fragment off and makes an ordinary MP4
// of the rest. A finished file, and one still being written, are left alone.
TEST_F(EncoderTest, AnUnfinishedFileIsRepairedFromItsWholeFragments) {
    const auto path = dir.path / "unfinished.mp4";
    auto e = create(320, 240, true, 48'000, "unfinished.mp4");
    ASSERT_TRUE(e);
    sim::SimMemoryFrame f(320, 240);
    for (uint32_t i = 0; i < 90; ++i) {
        f.paint(0xFF2060C0, i);
        f.set_time(i * kFrame);
        wait_for_room(*e);
        ASSERT_TRUE(e->send_frame(f));
        if (i % 3 == 0) {
            ASSERT_TRUE(e->send_audio_buffer(tone_buffer(48'000)));
        }
    }
    // Fragments reach the file while it is written; the writer holds it.
    ASSERT_TRUE(testing::eventually([&] { return layout_of(path).fragments >= 4; }));
    EXPECT_TRUE(layout_of(path).fragmented);
    auto busy = factory.repair_unfinished(path);
    ASSERT_TRUE(busy) << busy.error();
    EXPECT_FALSE(busy->repaired);
    e.reset();  // abandoned, never finished

    const Mp4Layout left = layout_of(path);
    EXPECT_EQ(left.whole_bytes, std::filesystem::file_size(path));
    const size_t frames_left = testing::video_frame_times(path).size();
    EXPECT_GE(frames_left, 30u);
    // A torn last fragment: the file cut in the middle of it.
    std::filesystem::resize_file(path, left.whole_bytes - 100);
    auto repaired = factory.repair_unfinished(path);
    ASSERT_TRUE(repaired) << repaired.error();
    EXPECT_TRUE(repaired->repaired);
    EXPECT_TRUE(repaired->remuxed) << repaired->note;
    EXPECT_GT(repaired->bytes_dropped, 0u);
    EXPECT_FALSE(layout_of(path).fragmented);
    const size_t frames_kept = testing::video_frame_times(path).size();
    EXPECT_LT(frames_kept, frames_left);
    EXPECT_GE(frames_kept + 15, frames_left);  // at most a fragment of 0.25 s went with the tear
    EXPECT_NEAR(repaired->seconds, double(frames_kept) / 30, 0.3);
    EXPECT_FALSE(std::filesystem::exists(remux_temp_path(path)));

    auto again = factory.repair_unfinished(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->repaired);
}

TEST_F(EncoderTest, RefusalsAndErrors) {
    for (auto [w, h] : {std::pair{321u, 240u}, std::pair{320u, 0u}}) {
        auto odd = factory.create(screen_video_settings(w, h), screen_audio_settings(false, 0),
                                  ContainerFormat::Mpeg4, dir.path / "odd.mp4");
        ASSERT_FALSE(odd);
        EXPECT_EQ(odd.error().rfind("Windows API error: ", 0), 0u) << odd.error();
    }
    auto missing = factory.create(screen_video_settings(320, 240), screen_audio_settings(false, 0),
                                  ContainerFormat::Mpeg4, dir.path / "no" / "such" / "out.mp4");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "I/O error: could not create " + (dir.path / "no" / "such" / "out.mp4").string() +
                                   ": No such file or directory (os error 2)");

    auto e = create(160, 120, true);
    ASSERT_TRUE(e);
    sim::SimMemoryFrame f(160, 120);
    f.set_format(static_cast<PixelFormat>(28));
    auto bad = e->send_frame(f);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "Unsupported frame color format: 28");
    ASSERT_TRUE(e->finish());
    EXPECT_FALSE(e->finish());
    f.set_format(PixelFormat::Bgra8);
    EXPECT_EQ(e->send_frame(f).error(), "Failed to send frame: the encoder has finished");
    EXPECT_EQ(e->send_audio_buffer(tone_buffer(48'000)).error(), "Failed to send audio: the encoder has finished");
}

}  // namespace
}  // namespace tw::platform
