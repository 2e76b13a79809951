/*
 * Checks how speaker labels map to loudness weights, and which labels and weights a channel count
 * gets by default.
 */
#include <gtest/gtest.h>

#include "meter/SpeakerLayout.h"

namespace kirvo {
namespace {

TEST(SpeakerLayout, ChannelWeightFollowsPositionRule) {
    // Surround labels are case-sensitive: "Ls" weighs 1.41 but "LS" weighs 1. LFE is matched in
    // either case and with a suffix, so "LfEx" weighs 0, while the shorter "LF" and unknown labels
    // weigh 1.
    const struct {
        const char* label;
        double weight;
    } cases[] = {
        {"Ls", 1.41},  {"Rs", 1.41},  {"Lss", 1.41}, {"Rss", 1.41}, {"Lw", 1.41},  {"Rw", 1.41},
        {"LS", 1.0},   {"L", 1.0},    {"R", 1.0},    {"C", 1.0},    {"M", 1.0},    {"Lrs", 1.0},
        {"Rrs", 1.0},  {"Cs", 1.0},   {"Ltm", 1.0},  {"Rtm", 1.0},  {"Ltf", 1.0},  {"Rtr", 1.0},
        {"LFE", 0.0},  {"LFE2", 0.0}, {"lfe", 0.0},  {"LFE1", 0.0}, {"LfEx", 0.0}, {"LF", 1.0},
        {"", 1.0},     {"Ch3", 1.0},
    };
    for (const auto& c : cases) EXPECT_EQ(channelWeight(c.label), c.weight) << "label \"" << c.label << "\"";
}

TEST(SpeakerLayout, DefaultLayoutsAndTheirWeights) {
    EXPECT_TRUE(defaultLayout(0).empty());
    EXPECT_TRUE(defaultLayout(-3).empty());
    EXPECT_EQ(defaultLayout(1), (std::vector<std::string>{"M"}));
    // Seven channels have no named layout, so the labels are simply numbered from one.
    EXPECT_EQ(defaultLayout(7), (std::vector<std::string>{"Ch1", "Ch2", "Ch3", "Ch4", "Ch5", "Ch6", "Ch7"}));
    EXPECT_EQ(weightsFor(defaultLayout(6)), (std::vector<double>{1, 1, 1, 0, 1.41, 1.41}));
    EXPECT_EQ(weightsFor(defaultLayout(12)), (std::vector<double>{1, 1, 1, 0, 1.41, 1.41, 1, 1, 1, 1, 1, 1}));
    // This layout has two channels of weight 0, side by side at indexes 3 and 4.
    EXPECT_EQ(weightsFor(defaultLayout(17)),
              (std::vector<double>{1, 1, 1, 0, 0, 1.41, 1.41, 1, 1, 1.41, 1.41, 1, 1, 1, 1, 1, 1}));
    for (int n : {2, 5, 8, 10, 16, 33}) EXPECT_EQ(defaultLayout(n).size(), static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace kirvo
