#include "recording/live_mic.hpp"

#include <algorithm>

namespace tw::recording {

namespace {

constexpr auto kNoVideoWait = std::chrono::seconds(1);

platform::Clock::duration frames_duration(uint64_t frames, uint32_t rate) {
    return std::chrono::duration_cast<platform::Clock::duration>(
        std::chrono::duration<double>(static_cast<double>(frames) / rate));
}

}  // namespace

void set_live_mic_rate(LiveMicSlot& buffer, uint32_t rate) {
    auto b = buffer.lock();
    if (!b) return;
    (*b)->sample_rate = rate;
    (*b)->model = ArrivalModel(rate);
}

void push_live_mic_sample(LiveMicSlot& buffer, uint32_t rate, float sample) {
    auto b = buffer.lock();
    if (!b) return;
    if ((*b)->samples.size() < uint64_t{rate} * 5) (*b)->samples.push_back(sample);
}

void push_live_mic_samples(LiveMicSlot& buffer, uint32_t rate, std::span<const float> samples,
                           platform::Clock::time_point arrived) {
    auto b = buffer.lock();
    if (!b) return;
    // The newest count most: they are the ones that will be mixed.
    (*b)->push(samples, arrived);
    (*b)->trim_to(uint64_t{rate} * 5);
}

LiveMicMixer::LiveMicMixer(uint32_t capture_rate) : rate_(capture_rate) {
    left_.model = ArrivalModel(capture_rate);
}

void LiveMicMixer::add_packet(std::span<const StereoFrame> frames, time_point arrived) {
    if (!first_packet_) first_packet_ = arrived;
    for (const StereoFrame& f : frames) {
        left_.samples.push_back(f.left);
        right_.samples.push_back(f.right);
    }
    // One timeline for both channels: the right one reads where the left one does.
    left_.model.observe(left_.end(), arrived);
    right_.model = left_.model;
    const uint64_t limit = uint64_t{rate_} * 5;
    left_.trim_to(limit);
    right_.trim_to(limit);
}

void LiveMicMixer::mix_until(LiveMicSlot& mic, std::optional<time_point> video_start, time_point until, bool flush,
                             std::vector<int16_t>& out) {
    if (rate_ == 0) return;
    if (!start_) {
        if (video_start) {
            start_ = video_start;
        } else if (first_packet_ && (flush || until - *first_packet_ >= kNoVideoWait)) {
            start_ = left_.model.origin();
        }
        if (!start_) return;
    }
    const time_point from = *start_ + frames_duration(sent_, rate_);
    if (until <= from) return;
    const auto count = static_cast<size_t>(std::chrono::duration<double>(until - from).count() * rate_);
    if (count == 0) return;
    l_.clear();
    r_.clear();
    m_.clear();
    left_reader_.read(left_, from, rate_, count, l_);
    right_reader_.read(right_, from, rate_, count, r_);
    if (auto b = mic.lock(); b && (*b)->sample_rate != 0) mic_reader_.read(**b, from, rate_, count, m_);
    m_.resize(count, 0.0f);
    for (size_t i = 0; i < count; ++i) {
        out.push_back(to_pcm16(l_[i] + m_[i]));
        out.push_back(to_pcm16(r_[i] + m_[i]));
    }
    sent_ += count;
}

}  // namespace tw::recording
