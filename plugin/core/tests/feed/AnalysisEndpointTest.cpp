/*
 * Checks a fixed-size legacy view, an encoded packet and the endpoint's life from unconfigured to
 * closed. The view tests build a snapshot by hand and pass it to a static function, so they need
 * no endpoint object. The packet test goes the whole way: configure, offer, encode, then decode
 * with AnalysisWire and compare.
 */
#include "feed/AnalysisEndpoint.h"
#include "wire/AnalysisWire.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kirvo;

namespace {

// Lays the channels end to end and marks each one available. The frame count comes from the first
// channel, so pass at least one and give all the same length.
AnalysisSnapshot windowOf(std::vector<std::string> labels, std::vector<std::vector<float>> channels) {
    AnalysisSnapshot s;
    s.channels = static_cast<int>(labels.size());
    s.labels = std::move(labels);
    s.actualFrames = static_cast<int>(channels[0].size());
    s.availability.assign(channels.size(), 1);
    for (const auto& c : channels) s.samples.insert(s.samples.end(), c.begin(), c.end());
    return s;
}

} // namespace

TEST(AnalysisEndpoint, LegacyViewSwapsSidesForReversedLabels) {
    const AnalysisSnapshot s = windowOf({"R", "L"}, {{1.0f, 2.0f}, {10.0f, 20.0f}});
    std::vector<float> view(4 + 4096, -1.0f);
    ASSERT_EQ(AnalysisEndpoint::copyLegacyView(s, 4, view.data()), 4100);
    // Two frames in a view of four sit at the end behind zeros: (1 + 10) / 2 = 5.5 and (2 + 20) /
    // 2 = 11.
    EXPECT_EQ(view[0], 0.0f);
    EXPECT_EQ(view[1], 0.0f);
    EXPECT_EQ(view[2], 5.5f);
    EXPECT_EQ(view[3], 11.0f);
    EXPECT_EQ(view[4 + 2046], 10.0f); // left block from the channel labelled L
    EXPECT_EQ(view[4 + 2047], 20.0f);
    EXPECT_EQ(view[4 + 2048 + 2047], 2.0f);
    EXPECT_EQ(view[4 + 2045], 0.0f);
    EXPECT_EQ(AnalysisEndpoint::copyLegacyView(s, 4, nullptr), 4100);
}

TEST(AnalysisEndpoint, LegacyMonoLeavesOutLfeAndMissingChannels) {
    AnalysisSnapshot s = windowOf({"L", "R", "C", "LFE", "Ls", "Rs"},
                                  {{1.0f}, {2.0f}, {3.0f}, {100.0f}, {4.0f}, {5.0f}});
    std::vector<float> view(1 + 4096);
    AnalysisEndpoint::copyLegacyView(s, 1, view.data());
    // 15 / 5, without the 100 of LFE; once Ls is unavailable, its 4 leaves both the sum and the
    // divisor.
    EXPECT_FLOAT_EQ(view[0], 3.0f);
    s.availability[4] = 0;
    AnalysisEndpoint::copyLegacyView(s, 1, view.data());
    EXPECT_FLOAT_EQ(view[0], 11.0f / 4.0f);
}

TEST(AnalysisEndpoint, EncodesPacketsUntilClosed) {
    AnalysisEndpoint endpoint;
    std::vector<std::uint8_t> buffer(70000);
    EXPECT_EQ(endpoint.encode(buffer.data(), 70000, 1024), 0); // unconfigured
    ASSERT_TRUE(endpoint.configure({"L", "R"}, 48000.0));
    EXPECT_EQ(endpoint.encode(buffer.data(), 70000, 1024), 0); // empty window
    std::vector<float> a(2048, 0.5f), b(2048, -0.5f);
    const float* ch[] = {a.data(), b.data()};
    ASSERT_TRUE(endpoint.offer(ch, 2, 2048));
    const int size = endpoint.encode(buffer.data(), 70000, 1024);
    ASSERT_EQ(size, 67 + 4 + 2 + 2 * 1024 * 4);
    AnalysisSnapshot back;
    ASSERT_EQ(AnalysisWire::decodePacket(buffer.data(), static_cast<std::size_t>(size), false, back),
              AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(back.sampleEnd, 2048);
    // Samples are planar, so index 1024 is the first one of the right channel.
    EXPECT_EQ(back.samples[1024], -0.5f);
    EXPECT_EQ(endpoint.generation(), 1u);

    endpoint.close();
    EXPECT_FALSE(endpoint.offer(ch, 2, 2048));
    EXPECT_FALSE(endpoint.configure({"L", "R"}, 48000.0));
    EXPECT_EQ(endpoint.encode(buffer.data(), 70000, 1024), 0);
    EXPECT_EQ(endpoint.channels(), 0);
    EXPECT_EQ(endpoint.generation(), 0u);
}
