#include "recording/audio_clock.hpp"

#include <algorithm>
#include <cmath>

namespace tw::recording {

namespace {

using std::chrono::nanoseconds;

// `samples` at `rate` as a duration, without overflow for any count a recording reaches.
nanoseconds duration_of(uint64_t samples, uint32_t rate) {
    if (rate == 0) return nanoseconds(0);
    const uint64_t whole = samples / rate, part = samples % rate;
    return nanoseconds(static_cast<int64_t>(whole * 1'000'000'000ull + part * 1'000'000'000ull / rate));
}

float sample_at(const TimedSamples& s, double position) {
    const double floor = std::floor(position);
    if (floor < static_cast<double>(s.first) || floor >= static_cast<double>(s.end())) return 0.0f;
    const auto i = static_cast<uint64_t>(floor) - s.first;
    const float a = s.samples[i];
    if (i + 1 >= s.samples.size()) return a;
    const auto f = static_cast<float>(position - floor);
    return a + (s.samples[i + 1] - a) * f;
}

}  // namespace

void ArrivalModel::observe(uint64_t total, time_point at) {
    if (rate_ == 0) return;
    const time_point earliest = at - duration_of(total, rate_);
    if (!buckets_.empty() && at - buckets_.back().start < std::chrono::seconds(1)) {
        buckets_.back().earliest = std::min(buckets_.back().earliest, earliest);
    } else {
        // A whole second whose every buffer came far later than the envelope: samples were lost, and the
        // stream's timeline starts again from that second.
        if (buckets_.size() >= 2) {
            time_point before = buckets_.front().earliest;
            for (size_t i = 0; i + 1 < buckets_.size(); ++i) before = std::min(before, buckets_[i].earliest);
            if (buckets_.back().earliest - before > kTimelineJump)
                buckets_.erase(buckets_.begin(), buckets_.end() - 1);
        }
        buckets_.push_back({at, earliest});
    }
    while (buckets_.size() > 1 && at - buckets_.front().start > kTimelineWindow) buckets_.pop_front();
}

std::optional<ArrivalModel::time_point> ArrivalModel::origin() const {
    if (buckets_.empty()) return std::nullopt;
    time_point o = buckets_.front().earliest;
    for (const Bucket& b : buckets_) o = std::min(o, b.earliest);
    return o;
}

std::optional<double> ArrivalModel::position_at(time_point t) const {
    const auto o = origin();
    if (!o) return std::nullopt;
    return std::chrono::duration<double>(t - *o).count() * rate_;
}

std::optional<ArrivalModel::time_point> ArrivalModel::instant_of(double index) const {
    const auto o = origin();
    if (!o || rate_ == 0) return std::nullopt;
    return *o + std::chrono::duration_cast<nanoseconds>(std::chrono::duration<double>(index / rate_));
}

void TimedSamples::push(std::span<const float> mono, ArrivalModel::time_point at) {
    samples.insert(samples.end(), mono.begin(), mono.end());
    model.observe(end(), at);
}

void TimedSamples::trim_to(uint64_t limit) {
    while (samples.size() > limit) {
        samples.pop_front();
        ++first;
    }
}

void TimedSamples::drop_before(double index) {
    if (!(index > static_cast<double>(first))) return;
    const auto upto = std::min<uint64_t>(static_cast<uint64_t>(std::floor(index)), end());
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(upto - first));
    first = upto;
}

void TimedReader::read(TimedSamples& stream, ArrivalModel::time_point t, uint32_t out_rate, size_t count,
                       std::vector<float>& out) {
    const auto ideal = stream.model.position_at(t);
    if (!ideal || out_rate == 0 || count == 0) {
        out.insert(out.end(), count, 0.0f);
        return;
    }
    const double step = static_cast<double>(stream.model.rate()) / out_rate;
    const double jump = std::chrono::duration<double>(kReaderJump).count() * stream.model.rate();
    if (!position_ || std::abs(*ideal - *position_) > jump) position_ = *ideal;
    // Behind: read a little faster; ahead: a little slower; at most 0.5 % either way.
    const double adjust =
        std::clamp((*ideal - *position_) / static_cast<double>(count), -0.005 * step, 0.005 * step);
    double p = *position_;
    for (size_t i = 0; i < count; ++i) {
        out.push_back(sample_at(stream, p));
        p += step + adjust;
    }
    position_ = p;
    // The sample under the next read's start is kept for its interpolation.
    stream.drop_before(p);
}

void VideoStart::note_frame(std::optional<int64_t> frame_time_100ns, platform::Clock& clock) {
    if (nanos_.load() != kUnset) return;
    const time_point arrived = clock.now();
    time_point start = arrived;
    if (frame_time_100ns) {
        const time_point stamped{
            std::chrono::duration_cast<platform::Clock::duration>(nanoseconds(*frame_time_100ns * 100))};
        // The frame's own time when it is on this clock's timeline (it arrived within a second of it).
        const auto age = arrived - stamped;
        if (age >= std::chrono::milliseconds(-5) && age <= std::chrono::seconds(1)) start = stamped;
    }
    int64_t expected = kUnset;
    nanos_.compare_exchange_strong(expected,
                                   std::chrono::duration_cast<nanoseconds>(start.time_since_epoch()).count());
}

void VideoStart::set(time_point t) {
    nanos_.store(std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count());
}

std::optional<VideoStart::time_point> VideoStart::get() const {
    const int64_t n = nanos_.load();
    if (n == kUnset) return std::nullopt;
    return time_point{std::chrono::duration_cast<platform::Clock::duration>(nanoseconds(n))};
}

}  // namespace tw::recording
