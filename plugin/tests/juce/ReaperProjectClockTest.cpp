/*
 * Reads the project clock through FakeReaper, with each row changing what the fake answers. A
 * missing link or an unusable value must give an invalid reading whose rate fields are zero or
 * false, and no path may leak a reference to the host.
 */
#include "FakeReaperHost.h"
#include "common/juce/ReaperProjectClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace {

using kirvo::plugin::readReaperProjectClock;
using kirvo::test::Answers;
using kirvo::test::FakeReaper;
using kirvo::test::gAnswers;

TEST(ReaperProjectClock, TheExtensionsFrameRateBecomesTheReading) {
    struct Case {
        const char* what;
        Answers answers;
        bool valid;
        unsigned base;
        bool pulldown;
        bool drop;
    };
    Answers ntsc;
    // About 29.97, which reads as base 30 with pulldown.
    ntsc.rate = 30000.0 / 1001.0;
    Answers ntscDrop = ntsc;
    ntscDrop.drop = true;
    Answers fps48;
    fps48.rate = 48.0;
    Answers noExtension;
    noExtension.hasExtension = false;
    Answers noProject;
    noProject.hasProject = false;
    Answers noRate;
    noRate.hasRateFunction = false;
    Answers noOffset;
    noOffset.hasOffsetFunction = false;
    Answers badOffset;
    // The offset is not compared below, but one that is not finite still spoils the whole reading.
    badOffset.offset = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"25 fps", Answers{}, true, 25, false, false},
        {"29.97 without drop", ntsc, true, 30, true, false},
        {"29.97 drop frame", ntscDrop, true, 30, true, true},
        {"48 fps", fps48, false, 0, false, false},
        {"not REAPER", noExtension, false, 0, false, false},
        {"no project", noProject, false, 0, false, false},
        {"no frame-rate function", noRate, false, 0, false, false},
        {"no offset function", noOffset, false, 0, false, false},
        {"non-finite offset", badOffset, false, 0, false, false},
    };
    for (const auto& c : cases) {
        // The fake looks at gAnswers when it is called, so this comes before the read. Assigning
        // the whole struct leaves nothing over from the row before.
        gAnswers = c.answers;
        FakeReaper host;
        const auto r = readReaperProjectClock(&host);
        EXPECT_EQ(r.valid, c.valid) << c.what;
        EXPECT_EQ(r.frameRateBase, c.base) << c.what;
        EXPECT_EQ(r.frameRatePulldown, c.pulldown) << c.what;
        EXPECT_EQ(r.frameRateDrop, c.drop) << c.what;
        // A successful query adds one and the reader's release takes it away. Without the
        // extension no reference is given, so a needless release would show as 0.
        EXPECT_EQ(host.references, 1) << c.what << ": the queried interface is released";
    }
    EXPECT_FALSE(readReaperProjectClock(nullptr).valid);
}

} // namespace
