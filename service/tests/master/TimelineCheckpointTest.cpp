#include "MasterFixture.h"
#include "master/RerovevMasterSessionCodec.h"
#include "master/RerovevMasterTimeline.h"
#include "tests/master/CheckpointFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kirvo {
namespace {

using namespace master_model_testing;
using Timeline = RerovevMasterTimeline;

TEST(TimelineCheckpoint, AFullTimelineWithAnOpenRowSurvivesTheSessionImage) {
    // A full ring: gap rows, then rows of hops with levels, clocks and marks, and an open row.
    auto timeline = std::make_unique<Timeline>(Timeline::Storage::Full);
    for (int k = 0; k < 86300; ++k) timeline->markGap();
    RerovevHostClock clock{};
    clock.valid = true;
    clock.frameRateBase = 30;
    clock.pulldown = 1;
    clock.drop = 1;
    clock.hasEditOrigin = 1;
    clock.editOriginSeconds = 3600.0;
    for (std::uint64_t s = 1; s <= 1003; ++s) {
        clock.hostSample = static_cast<std::int64_t>(s) * kHop + 77;
        clock.marks = s % 10 == 3 ? kHostClockMarkSeek | kHostClockMarkPlaying : 0;
        timeline->add(hop(1, s, -40.0 + static_cast<double>(s % 37)), kGeneration, kRate, clock, true);
    }
    ASSERT_EQ(timeline->total(), 86400u);
    ASSERT_EQ(timeline->partialHops(), 3u);

    std::unique_ptr<RerovevMasterProgrammeRecords::Checkpoint> checkpoint = master_testing::makeCheckpoint();
    checkpoint->savedTimeline = timeline->save();
    std::vector<std::uint8_t> image;
    ASSERT_EQ(RerovevMasterSessionCodec::encode(*checkpoint, image), RerovevMasterSessionCodec::kEncodeOk);
    auto decoded = std::make_unique<RerovevMasterProgrammeRecords::Checkpoint>();
    ASSERT_EQ(RerovevMasterSessionCodec::decode(image.data(), image.size(), *decoded),
              RerovevMasterSessionCodec::kDecodeOk);

    Timeline restored(Timeline::Storage::Full);
    ASSERT_TRUE(restored.restore(decoded->savedTimeline));
    // The image keeps a day of rows, the open row included, so the original's oldest row is left
    // out: both are read from the row after it.
    const auto original = rowsAfter(*timeline, 0);
    ASSERT_EQ(original.size(), 86400u);
    EXPECT_EQ(original.back().first, 86400u); // the open row
    EXPECT_EQ(rowsAfter(restored, 0), original);
}

} // namespace
} // namespace kirvo
