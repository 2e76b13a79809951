#include "logic/replies/EndpointWire.h"

#include "GoldenText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

TEST(ProgrammeWireEndpoints, RowWritesFlaggedFiniteValuesOnly) {
    ProgrammeQuery::EndpointPoint p;
    p.ordinal = kU64Max;
    p.epoch = 3;
    p.sequence = 0;
    p.captureBegin = -4800;
    p.captureEnd = 0;
    p.mEndpoint = -23.5; // hasM false: null
    p.sEndpoint = std::nan("");
    p.hasS = true; // NaN: null
    p.tpMaxDb = -kInf;
    p.hasTp = true; // minus infinity: null, the flag kept
    p.rmsDb = -18.25;
    p.hasRms = true;
    p.hasRun = true;
    p.deleted = true;
    p.tpZero = true;
    const JsonValue row = programmeWireEndpointRow(p);
    test::expectGolden(row, "endpoint-row");
    // Null in the value itself, not only in the text the writer makes of a non-finite number.
    EXPECT_TRUE(row.find("sEndpoint")->isNull());
    EXPECT_TRUE(row.find("tpMaxDb")->isNull());
}

TEST(ProgrammeWireEndpoints, BasisOfAFilledAndAnEmptyProgramme) {
    ProgrammeQuery::EndpointBasis b;
    test::expectGolden(programmeWireEndpointBasis(b), "endpoint-basis-empty");
    ASSERT_EQ(programmeWireEndpointBasis(b).object()->size(), 26u);

    b.hasHops = true;
    b.captureBoundsValid = true;
    b.firstCapture = -480;
    b.lastCapture = 9600;
    b.totalHops = 2;
    b.sampleRate = 48000.0;
    b.actualStep = 4800;
    b.revision = 7;
    b.selectionRevision = 8;
    b.nextExpectedOrdinal = 12;
    b.lastHopOrdinal = kU64Max; // flag false: the stored number all the same
    b.oldestValid = true;
    b.oldestOrdinal = 10;
    b.hopsRetained = 2;
    b.hopsEvicted = 9;
    b.hopsDropped = 1;
    b.mappingsRetained = 3;
    b.mappingsEvicted = 4;
    b.mappingsDropped = 5;
    b.lossesRetained = 6;
    b.lossesEvicted = 11;
    b.boundariesRetained = 13;
    b.boundariesEvicted = 14;
    b.retainedLowValid = true;
    b.retainedLowOrdinal = 10;
    test::expectGolden(programmeWireEndpointBasis(b), "endpoint-basis");
}

} // namespace
} // namespace kirvo
