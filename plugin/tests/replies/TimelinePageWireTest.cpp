/*
 * Checks the timeline page reply and its refusal form. The full page is built from a key, two rows
 * and a basis, compared with its golden text and then probed for member counts and for the null
 * rule. The refusal test shows when the key is echoed: both a snapshot id and a source id are
 * needed.
 */
#include "GoldenText.h"

#include "logic/replies/TimelinePage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

plugin::ProgrammeLiveSnapshotKey key() {
    return {3, "plugin:golden", 2, 1, 41, 5};
}

TEST(TimelinePageWire, AFullPageMatchesItsGoldenText) {
    // The basis is consistent in itself: ordinals 1 to 21 make 21 retained hops, and 22 comes
    // next. The range 105600 - 4800 = 100800 frames is 2.1 s at 48000, counted as 3 seconds.
    ProgrammeQuery::TimelineBasis basis;
    basis.hasHops = true;
    basis.firstCapture = 4800;
    basis.lastCapture = 105600;
    basis.totalSeconds = 3;
    basis.sampleRate = 48000.0;
    basis.nextExpectedOrdinal = 22;
    basis.lastHopOrdinalValid = true;
    basis.lastHopOrdinal = 21;
    basis.oldestValid = true;
    basis.oldestOrdinal = 1;
    basis.hopsRetained = 21;
    basis.mappingsRetained = 2;
    basis.retainedLowValid = true;
    basis.retainedLowOrdinal = 1;
    ProgrammeQuery::TimelinePoint first;
    first.second = 1;
    first.mMax = -23.25;
    first.sMax = -24.5;
    first.tpMaxDb = -3.0;
    first.rmsDb = -20.0;
    first.rawPowerSum = 0.5;
    first.rawPowerDenominator = 96000.0;
    first.hasM = first.hasS = first.hasTp = first.hasRms = first.hasRun = true;
    // Copies the first row, so sMax keeps its finite -24.5 while hasS turns false. The value and
    // its flag then disagree on purpose.
    ProgrammeQuery::TimelinePoint second = first;
    second.second = 2;
    second.mMax = std::numeric_limits<double>::infinity(); // flagged but not finite: null, flag kept
    second.hasS = false;
    second.gap = second.deleted = second.inputIncomplete = second.hasHold = true;
    const ProgrammeQuery::TimelinePoint points[] = {first, second};
    const JsonValue page = timelinePageWire("7", key(), 44, 5, points, basis);
    test::expectGolden(page, "timeline-page");
    EXPECT_EQ(page.object()->size(), 17u);
    EXPECT_EQ(page.find("basis")->object()->size(), 22u);
    EXPECT_EQ(page.find("rows")->array()->at(1).find("mMax")->toJson(), "null");
    EXPECT_EQ(page.find("rows")->array()->at(1).find("hasM")->toJson(), "true");
}

TEST(TimelinePageWire, ARefusalEchoesTheKeyOnlyWhenItNamesASnapshot) {
    // Nine members are the kind, request id and status plus the six parts of the key; without the
    // key three remain.
    EXPECT_EQ(timelinePageErrorWire("7", key(), "busy").object()->size(), 9u);
    plugin::ProgrammeLiveSnapshotKey unnamed = key();
    unnamed.snapshotId = 0;
    EXPECT_EQ(timelinePageErrorWire("7", unnamed, "bad-argument").toJson(),
              R"({"kind":"timeline-page","requestId":"7","status":"bad-argument"})");
    unnamed = key();
    unnamed.sourceId.clear();
    // A snapshot id alone does not name a snapshot, so an empty source id drops the whole key as
    // well.
    EXPECT_EQ(timelinePageErrorWire("7", unnamed, "stale").object()->size(), 3u);
}

} // namespace
} // namespace kirvo
