// Keeping a microphone in step with a recording's picture.
//
// A device delivers its samples in buffers that arrive a little late, and sometimes much later than usual;
// its sample clock also runs a little faster or slower than the system's. Trusting each buffer's arrival
// would move the sound with every late buffer. Instead, `ArrivalModel` estimates when each sample was taken
// from the count of samples delivered against the times the buffers arrived: a buffer can arrive late but
// never early, so the earliest arrivals of the last seconds (their lower envelope) mark the device's own
// timeline. A stream that lost samples (every buffer of a whole second later than the envelope by more than
// `kTimelineJump`) starts a new timeline.
//
// `TimedReader` reads such a stream for an output whose every sample stands for an instant of the recording's
// clock (the picture's): it takes the stream's sample of that instant, interpolated, and gives silence where
// the stream has nothing (not yet arrived, or lost). It never waits: what arrives for an instant already read
// is never used, so a late buffer cannot add lasting latency. Small differences between where it reads and
// where the model says it should (the envelope settling, the device's clock drifting) are taken up gently, by
// a rate change of at most 0.5 %; larger ones make it jump.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "platform/clock.hpp"

namespace tw::recording {

// How far a reader may be from where the model says before it jumps rather than catching up gently.
inline constexpr std::chrono::milliseconds kReaderJump{20};
// How much later than the envelope every buffer of a second must arrive for the stream to count as having
// lost samples.
inline constexpr std::chrono::milliseconds kTimelineJump{100};
// How long the envelope remembers an arrival.
inline constexpr std::chrono::seconds kTimelineWindow{10};

class ArrivalModel {
  public:
    using time_point = platform::Clock::time_point;

    ArrivalModel() = default;
    explicit ArrivalModel(uint32_t rate) : rate_(rate) {}

    uint32_t rate() const { return rate_; }
    // After a buffer: `total` samples delivered so far, the last of them arrived at `at`.
    void observe(uint64_t total, time_point at);
    // The estimated instant of sample 0: sample j was taken at origin + j / rate. None before the first
    // buffer.
    std::optional<time_point> origin() const;
    // The position (in samples, with fraction; negative before the first sample) taken at `t`.
    std::optional<double> position_at(time_point t) const;
    // The instant of sample `index`.
    std::optional<time_point> instant_of(double index) const;

  private:
    // The earliest origin the buffers of one second of arrivals allowed.
    struct Bucket {
        time_point start;
        time_point earliest;
    };
    uint32_t rate_ = 0;
    std::deque<Bucket> buckets_;
};

// A stream of mono samples with absolute indices and the model of their timeline.
struct TimedSamples {
    std::deque<float> samples;
    uint64_t first = 0;  // the index of samples.front()
    ArrivalModel model;

    uint64_t end() const { return first + samples.size(); }
    // Appends one buffer's samples that arrived at `at`.
    void push(std::span<const float> mono, ArrivalModel::time_point at);
    // Drops the oldest samples while more than `limit` are held.
    void trim_to(uint64_t limit);
    // Drops the samples before `index`.
    void drop_before(double index);
};

class TimedReader {
  public:
    // Appends to `out` the stream's sound at the instants t, t + 1/out_rate, ... (`count` of them):
    // interpolated samples where the stream has them, silence elsewhere. Then drops from `stream` every
    // sample that lies before the next read.
    void read(TimedSamples& stream, ArrivalModel::time_point t, uint32_t out_rate, size_t count,
              std::vector<float>& out);

    // Where the next read starts in the stream, once a read found its timeline.
    std::optional<double> position() const { return position_; }

  private:
    std::optional<double> position_;
};

// The instant of a recording's first picture on the recording's clock, set once by the frame handler and read
// by the audio. A frame's system-relative time is on the steady clock's timeline; when the recording's clock
// is another one (a test's manual clock), the time the frame arrived stands for it.
class VideoStart {
  public:
    using time_point = platform::Clock::time_point;

    void reset() { nanos_.store(kUnset); }
    // The first call counts; later ones do nothing.
    void note_frame(std::optional<int64_t> frame_time_100ns, platform::Clock& clock);
    void set(time_point t);
    std::optional<time_point> get() const;

  private:
    static constexpr int64_t kUnset = INT64_MIN;
    std::atomic<int64_t> nanos_{kUnset};
};

}  // namespace tw::recording
