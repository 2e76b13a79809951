#include "feed/AnalysisEndpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace kirvo;

// One audio thread offers blocks while a reader cuts windows and packets and the
// endpoint is reconfigured; every window read must be internally consistent.
TEST(AnalysisFeedThreaded, PushesRaceReadsAndReconfiguration) {
    AnalysisEndpoint endpoint;
    ASSERT_TRUE(endpoint.configure({"L", "R"}, 48000.0));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> a(700), b(700);
        float next = 0.0f;
        while (!stop.load()) {
            for (std::size_t i = 0; i < a.size(); ++i) {
                a[i] = next;
                b[i] = -next;
                next += 1.0f;
            }
            const float* ch[] = {a.data(), b.data()};
            endpoint.offer(ch, 2, 700);
            std::this_thread::yield();
        }
    });
    std::vector<std::uint8_t> packet(70000);
    for (int i = 0; i < 400; ++i) {
        AnalysisSnapshot s;
        if (endpoint.snapshot(4096, s) && s.actualFrames > 0) {
            ASSERT_EQ(s.sampleEnd - s.sampleStart, s.actualFrames);
            ASSERT_EQ(s.samples.size(), static_cast<std::size_t>(2 * s.actualFrames));
            // Within one push the right channel mirrors the left.
            ASSERT_EQ(s.samples[0], -s.samples[static_cast<std::size_t>(s.actualFrames)]);
        }
        endpoint.encode(packet.data(), static_cast<int>(packet.size()), 1024);
        if (i % 50 == 0) endpoint.configure({"L", "R"}, 44100.0);
    }
    stop.store(true);
    audio.join();
    endpoint.close();
    EXPECT_EQ(endpoint.channels(), 0);
}
