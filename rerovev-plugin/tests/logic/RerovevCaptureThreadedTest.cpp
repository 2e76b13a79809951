#include "logic/RerovevCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kirvo::rerovev {
namespace {

// An audio thread pushes blocks through the gate while configuration changes the channel count
// under it and teardown finally closes the capture: every push sees a feed of its own width.
TEST(RerovevProcessorCaptureThreaded, ConfigurationAndTeardownKeepTheAudioThreadOut) {
    AnalysisCapture capture;
    std::atomic<bool> active{false};
    std::atomic<int> inUse{0};
    std::atomic<int> width{1};
    std::atomic<bool> done{false};
    std::atomic<long> pushed{0};
    const std::vector<float> samples(64, 0.5f);
    std::thread audio([&] {
        const float* channels[2] = {samples.data(), samples.data()};
        while (!done.load()) {
            if (!enter(active, inUse)) continue;
            // The width read inside the gate is the one the feed was configured with.
            const int count = width.load();
            EXPECT_EQ(count, capture.feed.channels());
            captureBlock(capture, channels, count, 64, BlockTiming{});
            pushed.fetch_add(1);
            leave(inUse);
        }
    });
    for (int round = 0; round < 200; ++round) {
        deactivate(active, inUse);
        const int count = round % 2 + 1;
        width = count;
        const std::vector<std::string> labels = count == 1 ? std::vector<std::string>{"M"}
                                                           : std::vector<std::string>{"L", "R"};
        ASSERT_TRUE(configureCapture(capture, labels, 48000.0));
        active = true;
        const long before = pushed.load();
        while (pushed.load() == before) std::this_thread::yield();
        AnalysisSnapshot window;
        {
            const std::lock_guard lock(capture.lock);
            capture.feed.snapshot(256, window);
        }
        EXPECT_EQ(window.channels, count);
    }
    deactivate(active, inUse);
    closeCapture(capture);
    done = true;
    audio.join();
    EXPECT_FALSE(configureCapture(capture, {"M"}, 48000.0));
}

} // namespace
} // namespace kirvo::rerovev
