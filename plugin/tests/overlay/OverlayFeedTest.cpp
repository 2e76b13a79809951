/*
 * Checks when the overlay feed publishes a frame and what that frame carries, first through the
 * MeterProcessorState that owns a feed and then on a feed alone. Preparing the state publishes a
 * frame of its own, later blocks add theirs, and a reader has to take a frame before looking at
 * it. A disarmed feed publishes nothing and keeps the link from connecting.
 */
#include "OverlayFixtures.h"
#include "logic/overlay/ExternalOverlayLink.h"
#include "logic/processor/MeterProcessorState.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

using test::meterSnapshot;

TEST(OverlayFeed, ArmedAtConstructionAndEachQuiesceAddsTwo) {
    plugin::MeterProcessorState state;
    EXPECT_EQ(state.overlayFeed().epoch(), 1u);
    ASSERT_TRUE(state.prepare(48000.0, {"L", "R"}));
    const auto afterPrepare = state.overlayFeed().epoch();
    // The epoch is odd while the feed is armed. Steps of two keep it odd, so release and
    // requestReset below leave the feed armed under a new epoch.
    EXPECT_EQ(afterPrepare % 2, 1u);
    ASSERT_TRUE(state.overlayFeed().take());
    EXPECT_EQ(state.overlayFeed().frame().epoch, afterPrepare);
    EXPECT_EQ(state.overlayFeed().frame().layoutVersion, state.layoutVersion());
    EXPECT_EQ(state.overlayFeed().frame().captureEnd, -1); // the rebuild's frame

    state.release();
    EXPECT_EQ(state.overlayFeed().epoch(), afterPrepare + 2);
    state.requestReset();
    EXPECT_EQ(state.overlayFeed().epoch(), afterPrepare + 4);
}

TEST(OverlayFeed, SequenceRisesAndBlocksCarryTheirStep) {
    plugin::MeterProcessorState state;
    ASSERT_TRUE(state.prepare(48000.0, {"L", "R"}));
    // Takes the frame published by prepare, so that the next successful take can only come from
    // process.
    state.overlayFeed().take();
    std::vector<float> audio(960, 0.5f);
    const float* channels[] = {audio.data(), audio.data()};
    plugin::HostPosition host;
    host.position = host.hasSample = true;
    host.sample = 1000;
    state.process(channels, 2, 960, host);
    ASSERT_TRUE(state.overlayFeed().take());
    const auto& f = state.overlayFeed().frame();
    // The frame from prepare was number 1. The capture end is the block's start plus its length, 0
    // + 960.
    EXPECT_EQ(f.sequence, 2u);
    EXPECT_EQ(f.channelCount, 2u);
    EXPECT_EQ(f.captureEnd, 960);
    EXPECT_TRUE(f.hasTransport());
    EXPECT_EQ(f.transport.step.hostSampleBegin, 1000);
    EXPECT_GT(f.channels[0].peak, 0.49);
}

TEST(OverlayFeed, DisarmedPublishesNothingAndNeverConnects) {
    test::FakeOverlayHost host;
    ExternalOverlayFeed feed;
    feed.disarm();
    EXPECT_FALSE(feed.armed());
    feed.publish(meterSnapshot(2), 1, {});
    EXPECT_FALSE(feed.take());
    // A refused publish uses up no sequence number.
    EXPECT_EQ(feed.sequence(), 0u);
    ExternalOverlayLink link(host.directory(), ::geteuid());
    link.service(feed, true, 1, [] { return plugin::HostInfo{48000.0, 2, {"L", "R"}}; });
    host.pump();
    EXPECT_EQ(host.accepted(), 0);
    EXPECT_FALSE(link.connected());
}

TEST(OverlayFeed, PublishNeitherAllocatesNorCallsTheSystem) {
    ExternalOverlayFeed feed;
    const auto s = meterSnapshot(17);
    const auto step = test::hostStep(0, 10, 480);
    // Opened only after the snapshot and the step exist, because filling the snapshot's vectors
    // allocates.
    test::AllocationScope scope;
    for (int i = 0; i < 100; ++i) feed.publish(s, 1, step);
    EXPECT_EQ(scope.count(), 0);
}

} // namespace
} // namespace kirvo
