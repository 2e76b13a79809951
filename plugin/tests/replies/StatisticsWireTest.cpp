/*
 * Checks how a statistics snapshot is written as reply members: the top-level values, the two
 * nested results for raw statistics and plain RMS, and the short-term distribution. Most tests
 * vary the one snapshot from filledSnapshot and build the reply through statisticsObject. The
 * nested results carry their own status codes, and a refusal in them must leave the top level
 * unchanged.
 */
#include "logic/replies/StatisticsWire.h"

#include "GoldenText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kirvo {
namespace {

using owner::StatisticsSnapshot;

// The writer appends to an object that the caller owns, so it starts here from an empty one to
// show its members alone.
JsonValue statisticsObject(const StatisticsSnapshot& snapshot, std::uint64_t dropped = 0, std::uint64_t evicted = 0) {
    JsonValue::Object reply;
    historyStatisticsFieldsWire(reply, snapshot, dropped, evicted);
    return JsonValue(std::move(reply));
}

// The top-level and raw groups hold different numbers (counts 40 and 38 against 41 and 39,
// sequences 100 and 98), so a value taken from the wrong group shows in the golden text.
StatisticsSnapshot filledSnapshot() {
    StatisticsSnapshot s;
    s.integrated = -23.5f;
    s.integratedValid = true;
    s.lra = 6.5f; // lraValid false: all three range values null
    s.mMax = -14.25f;
    s.mMaxValid = true;
    s.sMax = std::numeric_limits<float>::infinity();
    s.sMaxValid = true; // flag true beside a null value
    s.tpMaxDb = -1.5f;
    s.tpMaxValid = true;
    s.truePeakHistoryComplete = false;
    s.integratedAbsoluteCount = 40;
    s.integratedGatedCount = 38;
    // The largest 32-bit unsigned value, which would turn negative if it passed through a signed
    // 32-bit type.
    s.lraGatedCount = 4'294'967'295u;
    // Fills the first two bins and the last of the 121, so a shifted or shortened array is
    // noticed.
    s.shortTermDistribution[0] = 2;
    s.shortTermDistribution[1] = 3;
    s.shortTermDistribution[120] = 4;
    s.epoch = 5;
    s.sourceSequence = 100;
    s.sourceDisplayCounter = 99;
    s.sourceCaptureEnd = -480;
    s.mappedSequence = 98;
    s.mappedDisplayCounter = 97;
    s.mappedCaptureEnd = -960;
    s.editSelectionRevision = 3;
    s.rawStatus = owner::kStatisticsOk;
    s.raw.epoch = 5;
    s.raw.sequence = 100;
    s.raw.captureEnd = -480;
    s.raw.measurementCounter = std::numeric_limits<std::uint64_t>::max();
    s.raw.integrated = -24.0f;
    s.raw.integratedValid = true;
    s.raw.lra = 7.0f;
    s.raw.lraLow = -30.0f;
    s.raw.lraHigh = -23.0f;
    s.raw.lraValid = true;
    // Not a number although its flag is true, the raw counterpart of the infinite sMax above.
    s.raw.tpMaxDb = std::nanf("");
    s.raw.tpMaxValid = true;
    s.raw.integratedAbsoluteCount = 41;
    s.raw.integratedGatedCount = 39;
    s.raw.lraGatedCount = 5;
    s.plainRmsStatus = owner::kStatisticsOk;
    s.plainRms = {5, 100, -480, -20.5f, true};
    return s;
}

TEST(ProgrammeWireStatistics, GoldenTexts) {
    test::expectGolden(statisticsObject(filledSnapshot(), 7, 8), "history-statistics");
    // Nothing replayed yet: the defaults, every value null, 121 zero bins.
    test::expectGolden(statisticsObject(StatisticsSnapshot{}), "history-statistics-empty");
}

TEST(ProgrammeWireStatistics, NestedObjectsByStatusCode) {
    const StatisticsSnapshot ok = filledSnapshot();
    const JsonValue full = statisticsObject(ok);
    ASSERT_EQ(full.object()->size(), 28u);
    EXPECT_EQ(full.find("rawStatistics")->object()->size(), 21u);
    EXPECT_EQ(full.find("plainRms")->object()->size(), 6u);
    EXPECT_EQ(full.find("shortTermDistribution")->array()->size(), 121u);

    // Codes 5, 6, 7 and 9 share one word. A code other than ok shrinks the nested object to its
    // status member, with none of the values.
    const struct {
        std::int32_t code;
        const char* word;
    } cases[] = {{1, "empty"},           {2, "stale-epoch"},     {3, "unattested-history"}, {4, "incomplete-history"},
                 {5, "invalid-history"}, {6, "invalid-history"}, {7, "invalid-history"},    {8, "source-unstable"},
                 {9, "invalid-history"}};
    for (const auto& c : cases) {
        StatisticsSnapshot s = ok;
        s.rawStatus = c.code;
        s.plainRmsStatus = c.code;
        const JsonValue reply = statisticsObject(s);
        const std::string alone = std::string(R"({"status":")") + c.word + "\"}";
        EXPECT_EQ(reply.find("rawStatistics")->toJson(), alone) << c.code;
        EXPECT_EQ(reply.find("plainRms")->toJson(), alone) << c.code;
        // The top level does not depend on the nested results.
        JsonValue::Object top = *reply.object(), fullTop = *full.object();
        // The two nested objects are the first two members of the reply. Removing them leaves the
        // part that must be equal, so moving them in the writer breaks this comparison.
        top.erase(top.begin(), top.begin() + 2);
        fullTop.erase(fullTop.begin(), fullTop.begin() + 2);
        EXPECT_EQ(top, fullTop) << c.code;
    }
}

TEST(ProgrammeWireStatistics, PlainRmsFields) {
    // The member already present must stay first and unchanged, which shows that the writer
    // appends.
    JsonValue::Object reply{{"kind", "archived-plain-rms"}};
    // -144 is finite, but valid is false, so db is null. The first value, 1, does not appear in
    // the output.
    plainRmsFieldsWire(reply, {1, 2, -3, -144.0f, false});
    EXPECT_EQ(JsonValue(reply).toJson(),
              R"({"kind":"archived-plain-rms","sourceSequence":"2","sourceCaptureEnd":"-3","valid":false,"db":null})");
    // Cuts the reply back to its kind; otherwise the second call would append the same members
    // again.
    reply.resize(1);
    plainRmsFieldsWire(reply, {1, 2, 3, -20.5f, true});
    EXPECT_EQ(JsonValue(reply).toJson(),
              R"({"kind":"archived-plain-rms","sourceSequence":"2","sourceCaptureEnd":"3","valid":true,"db":-20.5})");
}

} // namespace
} // namespace kirvo
