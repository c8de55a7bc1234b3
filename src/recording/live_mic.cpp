#include "recording/live_mic.hpp"

#include <algorithm>

namespace tw::recording {

void push_live_mic_sample(LiveMicSlot& buffer, uint32_t rate, float sample) {
    auto b = buffer.lock();
    if (!b) return;
    if ((*b)->samples.size() < uint64_t{rate} * 5) (*b)->samples.push_back(sample);
}

void LiveMicMixer::mix(LiveMicSlot& buffer, uint32_t capture_rate, std::span<const StereoFrame> frames,
                       std::vector<int16_t>& out) {
    if (auto b = buffer.lock()) {
        mic_rate_ = (*b)->sample_rate;
        pending_.insert(pending_.end(), (*b)->samples.begin(), (*b)->samples.end());
        (*b)->samples.clear();
    }
    const uint32_t r = mic_rate_;
    if (r != 0 && pending_.size() > r) {
        pending_.erase(pending_.begin(), pending_.end() - static_cast<std::ptrdiff_t>(r / 2));
        position_ = 0.0;
    }
    const double step = r == 0 || capture_rate == 0 ? 0.0 : static_cast<double>(r) / capture_rate;
    for (const StereoFrame& f : frames) {
        const auto idx = static_cast<size_t>(position_);
        float m = 0.0f;
        if (step > 0 && idx + 1 < pending_.size()) {
            const float frac = static_cast<float>(position_ - static_cast<double>(idx));
            m = (pending_[idx + 1] - pending_[idx]) * frac + pending_[idx];
            position_ += step;
        }
        out.push_back(to_pcm16(f.left + m));
        out.push_back(to_pcm16(f.right + m));
    }
    const size_t c = std::min(pending_.size(), static_cast<size_t>(position_));
    if (c > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(c));
        position_ -= static_cast<double>(c);
    }
}

}  // namespace tw::recording
