/*
 * Checks how projectClockFrom turns a frame rate, a drop flag and an offset into a reading. An
 * accepted rate becomes a whole base plus a pulldown flag for rates divided by 1.001; a refused
 * input gives an invalid reading with base 0 and both flags false.
 */
#include "common/ProjectClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using kirvo::plugin::projectClockFrom;

struct ClockCase {
    const char* what;
    double rate;
    bool drop;
    double offset;
    bool valid;
    unsigned base;
    bool pulldown;
};

TEST(ProjectClock, ReaperReadingsFollowTheRateRules) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 60000/1001 is about 59.94 and reads as 60 with pulldown. Drop frame passes on 29.97 and
    // 59.94 but not on 24 or 25, and 50 is taken only without pulldown. Finite offsets such as
    // 3600 leave the rate untouched, while a NaN offset makes even 25 invalid.
    const ClockCase cases[] = {
        {"29.97 without drop", 30000.0 / 1001.0, false, 0.0, true, 30, true},
        {"29.97 drop frame", 30000.0 / 1001.0, true, 3600.0, true, 30, true},
        {"23.976", 24000.0 / 1001.0, false, 0.0, true, 24, true},
        {"25", 25.0, false, 10.0, true, 25, false},
        {"50", 50.0, false, 0.0, true, 50, false},
        {"59.94 drop", 60000.0 / 1001.0, true, 0.0, true, 60, true},
        {"25 with drop", 25.0, true, 0.0, false, 0, false},
        {"24 with drop", 24.0, true, 0.0, false, 0, false},
        {"49.95 (pulldown on 50)", 50000.0 / 1001.0, false, 0.0, false, 0, false},
        {"48", 48.0, false, 0.0, false, 0, false},
        {"30.5 (neither 30 nor 29.97)", 30.5, false, 0.0, false, 0, false},
        {"below 23", 22.9, false, 0.0, false, 0, false},
        {"above 61", 61.5, false, 0.0, false, 0, false},
        {"non-finite rate", inf, false, 0.0, false, 0, false},
        {"NaN rate", nan, false, 0.0, false, 0, false},
        {"non-finite offset", 25.0, false, nan, false, 0, false},
    };
    for (const auto& c : cases) {
        const auto r = projectClockFrom(c.rate, c.drop, c.offset);
        EXPECT_EQ(r.valid, c.valid) << c.what;
        EXPECT_EQ(r.frameRateBase, c.base) << c.what;
        EXPECT_EQ(r.frameRatePulldown, c.pulldown) << c.what;
        // For 25 with drop the input flag is true, but the refused reading must report false.
        EXPECT_EQ(r.frameRateDrop, c.valid && c.drop) << c.what;
    }
}

} // namespace
