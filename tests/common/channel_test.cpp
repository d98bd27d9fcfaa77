/*
 * Checks when a channel counts as closed and what sending and receiving answer around that moment.
 * It closes once every sender is gone and the queue is empty, and sending fails once the receiver
 * is gone.
 */
#include "common/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

namespace velmora {
namespace {

TEST(Channel, ClosesWhenLastSenderIsDroppedAfterDraining) {
    auto [sender, receiver] = make_channel<int>();
    // Held in an optional so that the copy can be destroyed at a chosen point.
    std::optional<Sender<int>> copy(sender);
    {
        // The moved-from sender stays in scope but must not count as alive, or the last recv()
        // would wait for ever.
        auto moved = std::move(sender);
        EXPECT_TRUE(moved.send(1));
        EXPECT_TRUE(copy->send(2));
    }
    // One copy still lives: the channel stays open.
    EXPECT_FALSE(receiver.closed());
    copy.reset();

    EXPECT_FALSE(receiver.closed());  // values are still queued
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.recv(), 2);
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_TRUE(receiver.closed());
}

TEST(Channel, ReceiverWaitsForSenderOnAnotherThread) {
    auto [sender, receiver] = make_channel<int>();
    // The sender moves into the thread's lambda and dies with it, which ends the loop below.
    std::thread producer([sender = std::move(sender)]() mutable {
        for (int i = 0; i < 100; ++i) {
            sender.send(i);
        }
    });
    int expected = 0;
    while (auto value = receiver.recv()) {
        EXPECT_EQ(*value, expected++);
    }
    producer.join();
    EXPECT_EQ(expected, 100);
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
    auto [sender, receiver] = make_channel<std::string>();
    EXPECT_TRUE(sender.send("kept"));
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send("dropped"));
}

TEST(Channel, RecvForGivesUpWhileSenderLives) {
    auto [sender, receiver] = make_channel<int>();
    // An empty answer here means time ran out; closed() tells that apart from the end.
    EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(5)), std::nullopt);
    EXPECT_FALSE(receiver.closed());
    EXPECT_EQ(receiver.try_recv(), std::nullopt);
    sender.send(7);
    EXPECT_EQ(receiver.recv_for(std::chrono::milliseconds(5)), 7);
}

}  // namespace
}  // namespace velmora
