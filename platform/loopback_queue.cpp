#include "loopback_queue.hpp"

#include <iterator>

namespace tw::platform {

void LoopbackQueue::push(std::vector<std::byte> bytes, uint32_t frames, uint32_t flags,
                         std::optional<std::chrono::steady_clock::time_point> captured_at) {
    // A full buffer loses its oldest packets (never the one handed out).
    while (queued_frames_ + frames > capacity_frames_ && queue_.size() > (held_ ? 1u : 0u)) {
        auto victim = held_ ? std::next(queue_.begin()) : queue_.begin();
        queued_frames_ -= victim->frames;
        queue_.erase(victim);
        discontinuity_ = true;
    }
    if (queued_frames_ + frames > capacity_frames_) {
        discontinuity_ = true;
        return;
    }
    if (discontinuity_) flags |= kBufferFlagDataDiscontinuity;
    discontinuity_ = false;
    queued_frames_ += frames;
    queue_.push_back(Packet{std::move(bytes), frames, flags, captured_at});
}

LoopbackResult<CapturePacket> LoopbackQueue::take() {
    if (held_) return LoopbackError{LoopbackFailure::OutOfOrder, "a packet was taken before the last one was released"};
    if (queue_.empty()) return CapturePacket{};  // the buffer is empty: no frames
    held_ = true;
    const Packet& p = queue_.front();
    return CapturePacket{std::span<const std::byte>(p.bytes), p.frames, p.flags, p.captured_at};
}

LoopbackResult<void> LoopbackQueue::release(uint32_t frames, bool* consumed) {
    if (consumed) *consumed = false;
    if (!held_ && frames != 0)
        return LoopbackError{LoopbackFailure::OutOfOrder, "frames were released without a packet taken"};
    if (!held_) return {};
    if (frames != 0 && frames != queue_.front().frames)
        return LoopbackError{LoopbackFailure::BadRequest, "a release of another size than the packet taken"};
    held_ = false;
    if (frames == 0) return {};  // nothing consumed: the packet comes again
    queued_frames_ -= queue_.front().frames;
    queue_.pop_front();
    if (consumed) *consumed = true;
    return {};
}

}  // namespace tw::platform
