// The WAV recorders on a disk that fills up and on one that is read-only (a small tmpfs of their own): the
// recording stops by itself with the write-failure text in its status and in the stop's answer, the files
// keep what reached them with sizes that match, and a start that cannot write its file fails at once. Also
// the meeting video whose encoder stops taking its sound or tells that its file could not be written: the
// recording says so instead of becoming the microphone's WAV, and its side microphone ends with it.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "base/os_error.hpp"
#include "platform/encoder.hpp"
#include "recording/mic_recorder.hpp"
#include "recording/system_audio.hpp"
#include "recording/wav.hpp"
#include "recording/write_failure.hpp"
#include "sim/loopback.hpp"
#include "sim/microphone.hpp"
#include "sim/world.hpp"
#include "support/eventually.hpp"
#include "support/scratch_dir.hpp"
#include "support/small_disk.hpp"

namespace tw::recording {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::sim::MicrophoneSettings;
using platform::sim::MicSource;
using testing::DiskChecks;
using testing::eventually;

const auto kWhen = std::chrono::system_clock::time_point(std::chrono::seconds(1741944605));

// The WAV file's data size as its header says, against what follows the header on disk.
bool header_matches_data(const fs::path& file, DiskChecks& check) {
    auto reader = WavReader::open(file);
    check(bool(reader), "open " + file.string() + ": " + (reader ? "" : reader.error()));
    if (!reader) return false;
    const uint64_t header = reader->spec().channels > 2 ? 68 : 44;
    const uint64_t on_disk =
        (fs::file_size(file) - header) / (2 * reader->spec().channels) * reader->spec().channels;
    check(reader->total_samples() == on_disk, file.string() + ": the header counts " +
                                                  std::to_string(reader->total_samples()) +
                                                  " samples, the file holds " + std::to_string(on_disk));
    return reader->total_samples() == on_disk;
}

std::shared_ptr<platform::sim::SimAudioHost> manual_microphone() {
    MicrophoneSettings m;
    m.config = {1, 48000, platform::SampleFormat::F32};
    m.source = MicSource::tone(300, 0.3);
    m.pacing = platform::sim::Pacing::Manual;
    return std::make_shared<platform::sim::SimAudioHost>(std::make_shared<platform::sim::SimMicrophone>(m));
}

// A system-audio recording of a 440 Hz loopback (192,000 bytes a second) and a microphone fed by hand.
struct SystemAudioRun {
    std::shared_ptr<platform::sim::SimLoopback> loopback = [] {
        platform::sim::LoopbackSettings s;
        s.source = MicSource::tone(440, 0.5);
        return std::make_shared<platform::sim::SimLoopback>(s);
    }();
    std::shared_ptr<platform::sim::SimAudioHost> audio = manual_microphone();
    SystemAudioRecorder recorder;

    Result<std::string> start(const fs::path& folder, std::chrono::system_clock::time_point when) {
        return recorder.start(folder, when, {loopback, audio, platform::system_clock(), std::nullopt});
    }
};

TEST(RecorderDisk, TheMicrophoneRecorderStopsWhenTheDiskIsFull) {
    testing::ScratchDir dir("tw-disk");
    TW_ON_SMALL_DISK(dir.path, 256, false, [&] {
        DiskChecks check;
        auto audio = manual_microphone();
        MicRecorder recorder;
        auto folder = [&]() -> Result<fs::path> { return dir.path; };
        auto path = recorder.start(folder, kWhen, {audio, platform::system_clock()});
        check(bool(path), "start: " + (path ? "" : path.error()));
        if (!path) return false;
        check(eventually([&] { return audio->microphone()->playing_streams() == 1; }), "the stream plays");
        // One second a feed (96,000 bytes) until a write fails: the fourth second does not fit.
        int fed = 0;
        while (fed < 10 && recorder.status()->is_recording) {
            audio->microphone()->feed(48000);
            ++fed;
        }
        const auto status = *recorder.status();
        const std::string text = write_failure_text(*path, os_error_text(ENOSPC));
        check(!status.is_recording, "the recording stopped by itself");
        check(status.error == text, "status error: " + status.error.value_or("none"));
        check(status.duration_seconds < fed - 0.05 && status.duration_seconds > 1.0,
              "the duration is the audio's: " + std::to_string(status.duration_seconds) + " s after " +
                  std::to_string(fed) + " s fed");
        auto stopped = recorder.stop();
        check(!stopped && stopped.error() == text, "the stop answers the failure");
        if (header_matches_data(*path, check)) {
            auto reader = WavReader::open(*path);
            const double seconds = double(reader->total_samples()) / 48000;
            check(std::abs(seconds - status.duration_seconds) < 0.01,
                  "the file holds " + std::to_string(seconds) + " s");
        }
        // With the disk full to the last byte, the next start fails at once.
        testing::fill_up(dir.path);
        auto again = recorder.start(folder, kWhen + 1s, {audio, platform::system_clock()});
        check(!again && again.error().rfind("Could not start the recording: could not write ", 0) == 0,
              "the next start fails: " + (again ? *again : again.error()));
        check(!recorder.status()->is_recording, "nothing records");
        return check.ok;
    });
}

TEST(RecorderDisk, TheSystemAudioRecorderStopsWhenTheDiskIsFull) {
    testing::ScratchDir dir("tw-disk");
    TW_ON_SMALL_DISK(dir.path, 320, false, [&] {
        DiskChecks check;
        SystemAudioRun run;
        auto& audio = run.audio;
        auto& recorder = run.recorder;
        auto path = run.start(dir.path, kWhen);
        check(bool(path), "start: " + (path ? "" : path.error()));
        if (!path) return false;
        check(eventually([&] { return audio->microphone()->playing_streams() == 1; }),
              "the microphone plays");
        // The loopback writes 192,000 bytes a second and the microphone what it is fed.
        check(eventually([&] {
                  audio->microphone()->feed(480);
                  return recorder.status()->error.has_value();
              }),
              "the recording stops by itself");
        const auto status = *recorder.status();
        check(!status.is_recording, "not recording");
        check(status.error && status.error->rfind("Recording stopped: could not write ", 0) == 0 &&
                  status.error->find(os_error_text(ENOSPC)) != std::string::npos,
              "status error: " + status.error.value_or("none"));
        auto stopped = recorder.stop();
        check(!stopped && stopped.error() == status.error, "the stop answers the failure");
        const fs::path main = *path, mic = fs::path(*path).replace_extension("mic.wav");
        header_matches_data(main, check);
        check(fs::exists(mic), "the microphone's file is kept beside the main one");
        if (fs::exists(mic)) header_matches_data(mic, check);
        check(!fs::exists(fs::path(*path).replace_extension("mixed.wav")), "no mix was made");
        check(recorder.status()->error == status.error, "the status keeps the error until the next start");
        testing::fill_up(dir.path);
        auto again = run.start(dir.path, kWhen + 1s);
        check(!again && again.error().rfind("Could not start the recording: could not write ", 0) == 0,
              "the next start fails: " + (again ? *again : again.error()));
        return check.ok;
    });
}

TEST(RecorderDisk, AFullDiskLeavesNoFileWithoutSamplesAndTheDurationStops) {
    testing::ScratchDir dir("tw-disk");
    TW_ON_SMALL_DISK(dir.path, 320, false, [&] {
        DiskChecks check;
        // A microphone that is never fed: its side file holds no sample.
        SystemAudioRun run;
        auto& recorder = run.recorder;
        auto path = run.start(dir.path, kWhen);
        check(bool(path), "start: " + (path ? "" : path.error()));
        if (!path) return false;
        check(eventually([&] { return recorder.status()->error.has_value(); }), "the recording stops by itself");
        const auto status = *recorder.status();
        check(eventually([&] { return recorder.status()->duration_seconds == status.duration_seconds; }) &&
                  !recorder.status()->is_recording,
              "the duration stops: " + std::to_string(status.duration_seconds) + " s");
        (void)recorder.stop();
        const fs::path main = *path, mic = fs::path(*path).replace_extension("mic.wav");
        header_matches_data(main, check);
        check(!fs::exists(mic), "the microphone's empty file is gone");
        return check.ok;
    });
}

TEST(RecorderDisk, AReadOnlyFolderFailsEveryStartAtOnce) {
    testing::ScratchDir dir("tw-disk");
    TW_ON_SMALL_DISK(dir.path, 256, true, [&] {
        DiskChecks check;
        auto audio = manual_microphone();
        const std::string read_only = os_error_text(EROFS);
        MicRecorder mic_recorder;
        auto mic = mic_recorder.start([&]() -> Result<fs::path> { return dir.path; }, kWhen,
                                      {audio, platform::system_clock()});
        check(
            !mic && mic.error() == start_failure_text(dir.path / (recording_stem(kWhen) + ".wav"), read_only),
            "microphone recorder: " + (mic ? *mic : mic.error()));
        check(!mic_recorder.status()->is_recording && !mic_recorder.status()->file_path,
              "it records nothing");

        platform::sim::LoopbackSettings s;
        auto loopback = std::make_shared<platform::sim::SimLoopback>(s);
        SystemAudioRecorder system;
        auto sys = system.start(dir.path, kWhen, {loopback, audio, platform::system_clock(), std::nullopt});
        check(!sys && sys.error() ==
                          start_failure_text(dir.path / (system_audio_stem(kWhen) + ".wav"), read_only),
              "system-audio recorder: " + (sys ? *sys : sys.error()));
        check(!system.status()->is_recording, "it records nothing");
        check(audio->microphone()->open_streams() == 0, "no microphone stream is left open");
        return check.ok;
    });
}

// When an encoder whose file can no longer be written tells its listener (`on_write_failure`): never, as it
// refuses the sound (the listener first), or only in its finish, after the refusals (as the real encoder may:
// the refusal can come just before its account of the failure, which its finish waits for).
enum class Tells { Never, AtTheRefusal, AtTheFinish };

// Encoders that stop taking sound after a number of buffers, as one whose file can no longer be written.
class RefusingEncoders : public platform::EncoderFactory {
  public:
    RefusingEncoders(std::shared_ptr<platform::EncoderFactory> inner, Tells tells)
        : inner_(std::move(inner)), tells_(tells) {}
    Result<std::unique_ptr<platform::MediaEncoder>> create(const platform::VideoSettings& video,
                                                           const platform::AudioSettings& audio,
                                                           platform::ContainerFormat container,
                                                           const fs::path& path) override {
        auto made = inner_->create(video, audio, container, path);
        if (!made) return made;
        return std::unique_ptr<platform::MediaEncoder>(std::make_unique<Refusing>(std::move(*made), tells_));
    }
    static constexpr const char* kRefusal = "I/O error: No space left on device";
    static constexpr const char* kReason = "No space left on device (os error 28)";

  private:
    class Refusing : public platform::MediaEncoder {
      public:
        Refusing(std::unique_ptr<platform::MediaEncoder> e, Tells tells) : e_(std::move(e)), tells_(tells) {}
        Result<void> send_frame(const platform::CaptureFrame& f) override { return e_->send_frame(f); }
        Result<void> send_frame_buffer(std::span<const std::byte> b, std::optional<int64_t> t) override {
            return e_->send_frame_buffer(b, t);
        }
        Result<void> send_audio_buffer(std::span<const std::byte> s) override {
            if (++sends_ <= 20) return e_->send_audio_buffer(s);
            if (tells_ == Tells::AtTheRefusal) tell();
            return err(kRefusal);
        }
        Result<void> finish() override {
            auto finished = e_->finish();
            if (tells_ == Tells::Never) return finished;
            tell();
            return err(std::string("I/O error: ") + kReason);
        }
        platform::EncoderStats stats() const override { return e_->stats(); }
        void on_write_failure(std::function<void(const std::string&)> listener) override {
            listener_ = std::move(listener);
        }

      private:
        void tell() {
            if (auto l = std::exchange(listener_, nullptr)) l(kReason);
        }
        std::unique_ptr<platform::MediaEncoder> e_;
        Tells tells_;
        std::function<void(const std::string&)> listener_;
        int sends_ = 0;
    };
    std::shared_ptr<platform::EncoderFactory> inner_;
    Tells tells_;
};

TEST(RecorderDisk, AMeetingVideoThatCannotBeWrittenSaysSoInsteadOfBecomingTheMicrophonesWav) {
    struct Case {
        const char* name;
        Tells tells;
        const char* reason;  // of the text that the status and the stop answer
    };
    for (const Case& c :
         {Case{"the encoder only refuses the sound", Tells::Never, RefusingEncoders::kRefusal},
          Case{"its write failure told as it refuses", Tells::AtTheRefusal, RefusingEncoders::kReason},
          Case{"its write failure told in its finish", Tells::AtTheFinish, RefusingEncoders::kReason}}) {
        SCOPED_TRACE(c.name);
        testing::ScratchDir dir("tw-meeting-fails");
        auto world = *platform::sim::parse_world(nlohmann::json::parse(R"({
            "monitors": [{"name": "D1", "width": 640, "height": 480, "primary": true}],
            "windows": [{"title": "Zoom Meeting", "class": "ZPContentViewWndClass", "process": "Zoom.exe", "pid": 30,
                         "rect": [0, 0, 320, 240]}],
            "loopback": {"source": {"tone_hz": 440, "amplitude": 0.3}},
            "microphone": {"source": {"tone_hz": 300, "amplitude": 0.2}}})"));
        (void)world.services();
        MeetingVideoSources video{world.capture, std::make_shared<RefusingEncoders>(world.encoders, c.tells),
                                  world.monitors, world.windows};
        SystemAudioRecorder recorder;
        auto path =
            recorder.start(dir.path, kWhen, {world.loopback, world.audio, platform::system_clock(), video});
        ASSERT_TRUE(path) << path.error();
        const fs::path main = *path, mp4 = fs::path(main).replace_extension("mp4");
        const std::string text = write_failure_text(mp4, c.reason);
        ASSERT_TRUE(eventually([&] { return recorder.status()->error.has_value(); }));
        const auto status = *recorder.status();
        EXPECT_FALSE(status.is_recording);
        EXPECT_EQ(status.error, text);
        // The side microphone ends with the recording, before any stop.
        EXPECT_TRUE(eventually([&] { return world.audio->microphone()->open_streams() == 0; }));
        auto stopped = recorder.stop();
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error(), text);
        // The MP4 stays as the encoder left it and the microphone's file beside it: nothing became the main
        // WAV.
        EXPECT_TRUE(fs::exists(mp4));
        EXPECT_FALSE(fs::exists(main));
        EXPECT_TRUE(fs::exists(fs::path(main).replace_extension("mic.wav")));
        EXPECT_EQ(recorder.status()->error, text);
    }
}

}  // namespace
}  // namespace tw::recording
