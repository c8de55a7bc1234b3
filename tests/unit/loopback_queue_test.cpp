// The endpoint buffer every loopback backend hands packets out of.
#include "loopback_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using tw::platform::kBufferFlagDataDiscontinuity;
using tw::platform::kBufferFlagSilent;
using tw::platform::LoopbackFailure;
using tw::platform::LoopbackQueue;

std::vector<std::byte> bytes(uint32_t frames, std::byte fill) {
    return std::vector<std::byte>(frames * 8, fill);
}

// Takes and releases the next packet: its frames, flags and first byte.
struct Taken {
    uint32_t frames = 0;
    uint32_t flags = 0;
    std::byte first{};
    bool operator==(const Taken&) const = default;
};
Taken next(LoopbackQueue& q) {
    auto p = q.take();
    EXPECT_TRUE(p) << p.error();
    Taken t{p->frames, p->flags, p->data.empty() ? std::byte{} : p->data[0]};
    EXPECT_TRUE(q.release(p->frames));
    return t;
}

TEST(LoopbackQueue, AFullBufferLosesItsOldestPacketsAndFlagsTheNextOneKept) {
    LoopbackQueue q(30);
    q.push(bytes(10, std::byte{1}), 10, 0);
    q.push(bytes(10, std::byte{2}), 10, kBufferFlagSilent);
    q.push(bytes(10, std::byte{3}), 10, 0);
    q.push(bytes(10, std::byte{4}), 10, 0);  // the first one goes
    EXPECT_EQ(next(q), (Taken{10, kBufferFlagSilent, std::byte{2}}));
    EXPECT_EQ(next(q), (Taken{10, 0, std::byte{3}}));
    EXPECT_EQ(next(q), (Taken{10, kBufferFlagDataDiscontinuity, std::byte{4}}));
    EXPECT_EQ(q.next_packet_size(), 0u);

    // The packet handed out stays, and valid; the one behind it goes.
    q.push(bytes(10, std::byte{5}), 10, 0);
    q.push(bytes(10, std::byte{6}), 10, 0);
    auto held = q.take();
    ASSERT_TRUE(held);
    q.push(bytes(20, std::byte{7}), 20, 0);
    EXPECT_EQ(held->data[0], std::byte{5});
    EXPECT_TRUE(q.release(held->frames));
    EXPECT_EQ(next(q), (Taken{20, kBufferFlagDataDiscontinuity, std::byte{7}}));

    // A packet larger than the buffer is lost; so is what the device reports lost.
    for (auto lose : {+[](LoopbackQueue& q) { q.push(bytes(40, std::byte{8}), 40, 0); },
                      +[](LoopbackQueue& q) { q.mark_discontinuity(); }}) {
        lose(q);
        EXPECT_EQ(q.next_packet_size(), 0u);
        q.push(bytes(5, std::byte{9}), 5, 0);
        EXPECT_EQ(next(q), (Taken{5, kBufferFlagDataDiscontinuity, std::byte{9}}));
    }
}

TEST(LoopbackQueue, CallsOutOfOrderAreRefusedWithTheirCauses) {
    LoopbackQueue q(100);
    auto empty = q.take();
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->frames, 0u);
    EXPECT_TRUE(q.release(0));
    EXPECT_EQ(q.release(3).cause(), LoopbackFailure::OutOfOrder);

    q.push(bytes(10, std::byte{1}), 10, 0);
    ASSERT_TRUE(q.take());
    EXPECT_EQ(q.take().cause(), LoopbackFailure::OutOfOrder);
    EXPECT_EQ(q.release(4).cause(), LoopbackFailure::BadRequest);
    bool consumed = true;
    EXPECT_TRUE(q.release(0, &consumed));  // nothing consumed: the packet comes again
    EXPECT_FALSE(consumed);
    EXPECT_EQ(q.next_packet_size(), 10u);
    ASSERT_TRUE(q.take());
    EXPECT_TRUE(q.release(10, &consumed));
    EXPECT_TRUE(consumed);
    EXPECT_EQ(q.next_packet_size(), 0u);
}

}  // namespace
