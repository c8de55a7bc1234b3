// The endpoint buffer of a loopback stream as the capture client sees it: packets in arrival order, the
// oldest handed out until it is released, a bounded number of frames with the oldest packets lost when it is
// full (the next packet kept then carries the data-discontinuity flag), and the refusals of calls out of order
// (their causes; each backend words them for its system). The queue takes no lock: its owner serialises the producer and the capture client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/loopback.hpp"

namespace tw::platform {

class LoopbackQueue {
  public:
    explicit LoopbackQueue(size_t capacity_frames = 0) : capacity_frames_(capacity_frames) {}

    // A packet from the device; the bytes are `frames` frames in the mix format, the first of them taken at
    // `captured_at` when the device tells.
    void push(std::vector<std::byte> bytes, uint32_t frames, uint32_t flags,
              std::optional<std::chrono::steady_clock::time_point> captured_at = std::nullopt);
    // Packets were lost before the next one (e.g. the device's own buffer overran).
    void mark_discontinuity() { discontinuity_ = true; }

    // Frames in the next packet; 0 when none is waiting.
    uint32_t next_packet_size() const { return queue_.empty() ? 0u : queue_.front().frames; }
    // The next packet, valid until `release`; a packet of no frames when none waits. A second take before the
    // release fails as out of order.
    LoopbackResult<CapturePacket> take();
    // Frames of the taken packet consumed: all of them, or 0 (the packet comes again). Any other count fails as
    // a bad request, a release without a take of more than 0 frames as out of order. `consumed` tells whether
    // a packet left the queue.
    LoopbackResult<void> release(uint32_t frames, bool* consumed = nullptr);

  private:
    struct Packet {
        std::vector<std::byte> bytes;
        uint32_t frames = 0;
        uint32_t flags = 0;
        std::optional<std::chrono::steady_clock::time_point> captured_at;
    };

    size_t capacity_frames_;
    std::deque<Packet> queue_;
    size_t queued_frames_ = 0;
    bool held_ = false;           // the front packet is handed out
    bool discontinuity_ = false;  // packets were dropped before the next one
};

}  // namespace tw::platform
