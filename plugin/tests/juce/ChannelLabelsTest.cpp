/*
 * Compares the labels that channelLabels gives for JUCE channel sets with complete expected lists,
 * so count, order and spelling all matter.
 */
#include "common/juce/ChannelLabels.h"

#include <gtest/gtest.h>

namespace {

using S = juce::AudioChannelSet;
using Labels = std::vector<std::string>;

TEST(ChannelLabels, EachChannelTypeGetsItsLabelInTheSetsOrder) {
    struct Case {
        const char* what;
        S set;
        Labels labels;
    };
    // The order is that of the set, not of the list it was built from. Plain surrounds read Ls and
    // Rs in 5.1 but Lss and Rss beside side or rear channels, so a label can occur twice. A
    // channel without a label gets Ch and its position counted from 1, as with Ch4 and Ch5.
    const Case cases[] = {
        {"mono", S::mono(), {"M"}},
        {"stereo", S::stereo(), {"L", "R"}},
        {"LCR", S::createLCR(), {"L", "R", "C"}},
        {"5.1", S::create5point1(), {"L", "R", "C", "LFE", "Ls", "Rs"}},
        {"7.1 side and rear", S::create7point1(), {"L", "R", "C", "LFE", "Lss", "Rss", "Lrs", "Rrs"}},
        {"7.1.4",
         S::create7point1point4(),
         {"L", "R", "C", "LFE", "Lss", "Rss", "Ltf", "Rtf", "Ltr", "Rtr", "Lrs", "Rrs"}},
        {"surround beside side and rear",
         S::channelSetWithChannels(
             {S::left, S::right, S::leftSurround, S::rightSurround, S::leftSurroundSide, S::leftSurroundRear}),
         {"L", "R", "Lss", "Rss", "Lss", "Lrs"}},
        {"no label of their own",
         S::channelSetWithChannels({S::left, S::right, S::centre, S::topMiddle, S::leftCentre, S::LFE2, S::wideLeft}),
         {"L", "R", "C", "Ch4", "Ch5", "LFE2", "Lw"}},
        {"discrete", S::discreteChannels(3), {"Ch1", "Ch2", "Ch3"}},
    };
    for (const auto& c : cases) EXPECT_EQ(kirvo::plugin::channelLabels(c.set), c.labels) << c.what;
}

} // namespace
