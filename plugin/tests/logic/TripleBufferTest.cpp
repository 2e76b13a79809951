/*
 * Checks on a single thread how values pass from a writer's slot to a reader's slot. The writer
 * fills writeSlot and publishes; the reader calls take and then looks at readSlot, which changes
 * only when take answers true.
 */
#include "common/TripleBuffer.h"

#include <gtest/gtest.h>

namespace {

using kirvo::plugin::TripleBuffer;

TEST(TripleBuffer, TheReaderSeesNothingNewUntilTheWriterPublishes) {
    TripleBuffer<int> buffer(7);
    EXPECT_FALSE(buffer.take());
    EXPECT_EQ(buffer.readSlot(), 7);
    buffer.writeSlot() = 1;
    EXPECT_FALSE(buffer.take()) << "filling the writer's slot publishes nothing";
    buffer.publish();
    ASSERT_TRUE(buffer.take());
    EXPECT_EQ(buffer.readSlot(), 1);
    EXPECT_FALSE(buffer.take()) << "a value is taken once";
    EXPECT_EQ(buffer.readSlot(), 1) << "without a fresh value the reader keeps its slot";
}

// Publishing again before a take replaces the waiting value, so 1 to 4 are dropped and one take
// leads straight to 5.
TEST(TripleBuffer, ASlowReaderGetsOnlyTheNewestValue) {
    TripleBuffer<int> buffer(0);
    for (int v = 1; v <= 5; ++v) buffer.publish(v);
    ASSERT_TRUE(buffer.take());
    EXPECT_EQ(buffer.readSlot(), 5);
    buffer.publish(6);
    buffer.publish(7);
    ASSERT_TRUE(buffer.take());
    EXPECT_EQ(buffer.readSlot(), 7);
}

TEST(TripleBuffer, TheWriterNeverWritesTheSlotTheReaderHolds) {
    TripleBuffer<int> buffer(0);
    buffer.publish(1);
    ASSERT_TRUE(buffer.take());
    // The address is compared as well as the value: 48 further publishes must cycle through the
    // other slots while the reader keeps this one.
    const int* held = &buffer.readSlot();
    for (int v = 2; v < 50; ++v) {
        EXPECT_NE(&buffer.writeSlot(), held);
        buffer.publish(v);
    }
    EXPECT_EQ(*held, 1);
}

TEST(TripleBuffer, SeedReachesTheReaderWhicheverSlotItHeld) {
    // Zero, one or two rounds of publish and take leave the reader on different slots before the
    // seed. The publishes afterwards show that the exchange still works from there.
    for (int taken = 0; taken < 3; ++taken) {
        TripleBuffer<int> buffer(0);
        for (int i = 0; i < taken; ++i) {
            buffer.publish(100 + i);
            buffer.take();
        }
        buffer.seed(42);
        ASSERT_TRUE(buffer.take());
        EXPECT_EQ(buffer.readSlot(), 42);
        buffer.publish(43);
        buffer.take();
        buffer.publish(44);
        ASSERT_TRUE(buffer.take());
        EXPECT_EQ(buffer.readSlot(), 44);
    }
}

} // namespace
