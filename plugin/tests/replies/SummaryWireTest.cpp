/*
 * Checks the JSON of a programme summary and of a heal restriction. Whole texts are compared where
 * the order of members matters, and single members where exact numbers do. 64-bit counts outside
 * the distribution travel as strings, while the distribution buckets are JSON integers that must
 * keep all their digits.
 */
#include "logic/replies/SummaryWire.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kirvo {
namespace {

// Builds the inside of a JSON array: 3 gives 0,0,0 and 0 gives an empty text.
std::string zeros(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "0" : ",0";
    return out;
}

TEST(EditorPayloadsProgramme, EmptySummaryHasNullLoudnessAndZeroBuckets) {
    // The bucket count comes from the query class, so the expected text follows a change of that
    // constant.
    const std::string z = zeros(ProgrammeQuery::kDistributionBuckets);
    EXPECT_EQ(programmeSummaryVar({}).toJson(),
              R"({"seconds":0,"measuredHops":"0","g10":null,"g8":null,"leq":null,"lra":null,"lraLow":null,)"
              R"("lraHigh":null,"mMax":null,"sMax":null,"tpMaxDb":null,"rms":0,"distribution":{"lo":-70,)"
              R"("step":0.5,"m":[)" +
                  z + R"(],"s":[)" + z + R"(]},"multipleEpochs":false})");
}

TEST(EditorPayloadsProgramme, SummaryValuesSplitTheDistributionAndKeepCountsExact) {
    ProgrammeQuery::Summary s;
    s.seconds = 12.5;
    s.measuredHops = std::numeric_limits<std::uint64_t>::max();
    s.g10 = -23.25;
    s.g8 = std::numeric_limits<double>::quiet_NaN();
    s.tpMaxDb = -1.5;
    s.rms = 0.125;
    s.distribution[0] = 9007199254740993ull; // beyond a double's exact integers
    // One array holds both distributions. The first kDistributionBuckets entries become "m" and
    // the rest "s", so this entry is the first of "s" and the next one set is its last.
    s.distribution[ProgrammeQuery::kDistributionBuckets] = 7;
    s.distribution[2 * ProgrammeQuery::kDistributionBuckets - 1] = 3;
    s.multipleEpochs = true;
    const auto v = programmeSummaryVar(s);
    EXPECT_EQ(*v.findString("measuredHops"), "18446744073709551615");
    EXPECT_EQ(v.find("g10")->number(), -23.25);
    EXPECT_TRUE(v.find("g8")->isNull());
    EXPECT_EQ(v.find("tpMaxDb")->number(), -1.5);
    const auto* d = v.find("distribution");
    const auto& m = *d->find("m")->array();
    const auto& st = *d->find("s")->array();
    ASSERT_EQ(m.size(), ProgrammeQuery::kDistributionBuckets);
    ASSERT_EQ(st.size(), ProgrammeQuery::kDistributionBuckets);
    // Read as an integer on purpose: as a double, 9007199254740993 would become 9007199254740992
    // and the loss would go unseen.
    EXPECT_EQ(*m[0].uint64(), 9007199254740993ull);
    EXPECT_EQ(*st[0].uint64(), 7u);
    EXPECT_EQ(*st.back().uint64(), 3u);
    EXPECT_EQ(*v.find("multipleEpochs")->boolean(), true);
}

TEST(EditorPayloadsProgramme, HealRestriction) {
    // pulldown and nativeClock are left at their defaults and must still be written, as false.
    owner::HealRestrictionState r;
    r.active = true;
    r.firstFrame = 100;
    r.endFrame = std::numeric_limits<std::uint64_t>::max();
    r.base = 30;
    r.drop = true;
    r.erasedRanges = 2;
    EXPECT_EQ(healRestrictionVar(r).toJson(),
              R"({"active":true,"firstFrame":"100","endFrame":"18446744073709551615","base":30,"pulldown":false,)"
              R"("drop":true,"nativeClock":false,"erasedRanges":"2"})");
}

} // namespace
} // namespace kirvo
