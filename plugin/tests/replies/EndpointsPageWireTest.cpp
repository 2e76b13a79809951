/*
 * Checks the JSON for a page of endpoints: a full page against a golden text, a refusal key by
 * key, and the status given to worker results that halted, are too old or lost their basis. The
 * first two tests call the wire functions directly, while the last goes through the functions that
 * turn a worker result into a reply.
 */
#include "GoldenText.h"

#include "logic/replies/EndpointsPage.h"
#include "logic/replies/TimelinePage.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

// The numbers describe one consistent programme. From 4800 to 105600 in steps of 4800 makes 21
// hops, with ordinals 1 to 21, so 22 is expected next. Row 4 begins at 4800 + 3 * 4800 = 19200,
// and row 5 begins where row 4 ends.
TEST(EndpointsPageWire, AFullPageMatchesItsGoldenText) {
    const plugin::ProgrammeLiveSnapshotKey key{3, "plugin:golden", 2, 1, 41, 5};
    ProgrammeQuery::EndpointPage page;
    page.status = 0;
    // Newer than the 41 in the key, as the programme may have grown since the key was taken.
    page.revision = 44;
    page.selectionRevision = 5;
    page.totalHops = 21;
    page.firstCapture = 4800;
    page.lastCapture = 105600;
    page.sampleRate = 48000.0;
    page.actualStep = 4800;
    page.tpMaxDb = -3.5;
    ProgrammeQuery::EndpointPoint row;
    row.ordinal = 4;
    row.epoch = 1;
    row.sequence = 4;
    row.captureBegin = 19200;
    row.captureEnd = 24000;
    row.mEndpoint = -23.0;
    row.hasM = row.hasRun = true;
    page.rows = {row, row};
    page.rows[1].ordinal = 5;
    page.rows[1].sequence = 5;
    page.rows[1].captureBegin = 24000;
    page.rows[1].captureEnd = 28800;
    ProgrammeQuery::EndpointBasis basis;
    basis.hasHops = basis.captureBoundsValid = true;
    basis.firstCapture = page.firstCapture;
    basis.lastCapture = page.lastCapture;
    basis.totalHops = basis.hopsRetained = page.totalHops;
    basis.sampleRate = page.sampleRate;
    basis.actualStep = page.actualStep;
    basis.revision = 44;
    basis.selectionRevision = 5;
    basis.nextExpectedOrdinal = 22;
    basis.lastHopOrdinalValid = basis.oldestValid = basis.retainedLowValid = true;
    basis.lastHopOrdinal = 21;
    basis.oldestOrdinal = basis.retainedLowOrdinal = 1;
    const JsonValue reply = currentEndpointsPageWire("8", key, 3, 2, 44, 5, page, basis);
    test::expectGolden(reply, "endpoints-page");
    EXPECT_EQ(reply.object()->size(), 15u);
    EXPECT_EQ(reply.find("actualEndpointPage")->object()->size(), 12u);
    EXPECT_EQ(reply.find("actualEndpointPage")->find("rmsDb")->toJson(), "null"); // minus infinity
}

// Zero numbers in the key are written as "0" and not left out, so a refusal has the same keys
// whatever the key contains.
TEST(EndpointsPageWire, EveryRefusalCarriesTheKeyAndAnEmptyReason) {
    const JsonValue refusal = currentEndpointsErrorReply("8", {0, "plugin:x", 2, 0, 0, 0}, "bad-argument");
    EXPECT_EQ(refusal.toJson(), R"({"kind":"endpoints-page","requestId":"8","status":"bad-argument",)"
                                R"("sourceId":"plugin:x","archiveEpoch":"2","liveGeneration":"0","snapshotId":"0",)"
                                R"("prefixRevision":"0","prefixSelectionRevision":"0","reason":""})");
}

// Kept as written: a worker that halted before running the command is "closed" for an endpoints
// read but, not being a timeline page, "bad-argument" for a timeline read.
TEST(EndpointsPageWire, AHaltedWorkersAnswerPerKind) {
    plugin::ProgrammeTimelineReadSlot slot;
    slot.requestId = "9";
    slot.prefixKey = {3, "plugin:golden", 2, 1, 41, 5};
    slot.selectionPin = 5;
    owner::OwnedResult halted;
    // Only the status is set, and the result's kind stays at its default. The endpoints read looks
    // at the status first, the timeline read at the kind, hence the two different words.
    halted.status = owner::kResultClosed;
    EXPECT_EQ(*programmeCurrentEndpointsPublishLocked_(slot, halted).findString("status"), "closed");
    EXPECT_EQ(*timelinePageCompletion(slot, halted).findString("status"), "bad-argument");

    owner::OwnedResult stale;
    stale.kind = owner::kKindEndpointPage;
    // The prefix revision of 41 is a lower bound: 40 is stale, while 41 itself is accepted.
    stale.pageRevision = 40; // below the prefix revision
    stale.selectionRevision = 5;
    EXPECT_EQ(*programmeCurrentEndpointsPublishLocked_(slot, stale).findString("status"), "stale");
    stale.pageRevision = 41;
    EXPECT_EQ(*programmeCurrentEndpointsPublishLocked_(slot, stale).findString("status"), "ok");
    // Revision and selection still fit, but a changed basis refuses the page all the same.
    stale.basisChanged = true;
    EXPECT_EQ(*programmeCurrentEndpointsPublishLocked_(slot, stale).findString("status"), "basis-changed");
}

} // namespace
} // namespace kirvo
