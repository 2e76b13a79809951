/*
 * Checks the two paged replies made from a held live snapshot: the overview rows and the transport
 * spans. Rows are filled by hand, turned into JSON together with the shared key and compared with
 * golden texts. The values are chosen so that a number without its flag, or a flagged number that
 * is not finite, has to come out as null.
 */
#include "logic/replies/SnapshotPagesWire.h"

#include "GoldenText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Holds the largest 64-bit id, which survives in the reply only if it is written as text and not
// as a double.
const plugin::ProgrammeLiveSnapshotKey kKey{kU64Max, "src-a", 3, 5, 9, 4};

TEST(ProgrammeWireSnapshotPages, OverviewGoldenTexts) {
    ProgrammeQuery::TimelinePage page;
    page.status = ProgrammeQuery::kPageFilled;
    page.totalSeconds = 3;
    page.firstCapture = -4800;
    page.lastCapture = 139200;
    ProgrammeQuery::TimelinePoint loud;
    loud.second = 1;
    loud.mMax = -14.5;
    loud.hasM = true;
    loud.sMax = -kInf; // flagged but not finite: null
    loud.hasS = true;
    loud.tpMaxDb = -1.25;
    loud.hasTp = true;
    loud.rmsDb = -20.0; // unflagged: null
    loud.hasRun = true;
    loud.inputIncomplete = true;
    // Sets flags that the loud point leaves false, so two flags exchanged in the writer would
    // change the golden text.
    ProgrammeQuery::TimelinePoint quiet;
    quiet.second = 2;
    quiet.gap = true;
    quiet.deleted = true;
    quiet.hasHold = true;
    page.points = {loud, quiet};
    test::expectGolden(liveSnapshotOverviewWire("21", kKey, page), "snapshot-overview");

    ProgrammeQuery::TimelinePage empty;
    empty.status = ProgrammeQuery::kPageNoHops;
    test::expectGolden(liveSnapshotOverviewWire("22", kKey, empty), "snapshot-overview-empty");
}

TEST(ProgrammeWireSnapshotPages, TransportGoldenText) {
    ProgrammeTransportSpan played;
    played.captureBegin = -480;
    played.captureEnd = 48000;
    played.hostSampleBegin = -96000;
    played.hasHostSample = true;
    played.firstOrdinal = 1;
    played.lastOrdinal = 10;
    played.boundary = 255;
    played.frameRateBase = 30;
    played.frameRatePulldown = true;
    played.frameRateDrop = true;
    played.editOriginSeconds = 3600.5;
    played.hasEditOrigin = true;
    played.playing = true;
    // Starts at 48000, where the played span ends, and keeps its host sample and frame rate at
    // their defaults.
    ProgrammeTransportSpan dropped;
    dropped.captureBegin = 48000;
    dropped.captureEnd = 96000;
    dropped.firstOrdinal = 11;
    dropped.lastOrdinal = kU64Max;
    dropped.editOriginSeconds = 1.0; // no edit origin: null
    dropped.gap = true;
    const ProgrammeTransportSpan spans[] = {played, dropped};
    test::expectGolden(liveSnapshotTransportWire("23", kKey, spans), "snapshot-transport");
    // No spans must give an empty array, not null or a missing member.
    EXPECT_EQ(liveSnapshotTransportWire("24", kKey, {}).find("rows")->toJson(), "[]");
}

} // namespace
} // namespace kirvo
