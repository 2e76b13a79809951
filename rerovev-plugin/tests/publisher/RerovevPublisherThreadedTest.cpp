// The publisher thread against the processor's, the editor's and the state's setters, with an audio
// thread pushing all the while. Run under the thread sanitizer.

#include <gtest/gtest.h>

#include "PublisherFixture.h"

namespace kirvo::test {
namespace {

TEST(RerovevPublisherThreaded, SettersRaceTheTickWithoutLosingUploads) {
    Publishing p;
    p.authority.answer("FORMATSTATE", ScriptedAuthority::fixed("FORMAT\t7\t2\t3\t9"));
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::int64_t host = 0;
        while (!stop.load()) {
            p.instance.push(256, 0.125f, host);
            host += 256;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 3; ++round) {
        p.start();
        std::thread settings([&] {
            for (int i = 0; i < 200; ++i) {
                p.publisher->formatState =
                    RerovevAuthorityPublisher::formatWord(1, 8, static_cast<std::uint32_t>(i + 1));
                p.publisher->hostRateWord = 25u | kTimecodeOriginKnownBit;
                p.publisher->hostEditOrigin = 0.5 * i;
                if (const auto request = p.publisher->takeLayoutRequest())
                    p.publisher->storeLayoutResult(request->requestId, 1, request->epoch);
                p.publisher->requestTransportSync(static_cast<RerovevTransportSync::Mode>(i % 3));
                p.publisher->requestReset();
                if (i % 50 == 0) p.publisher->queueSessionImport(std::vector<std::uint8_t>(64, 1));
                (void)p.publisher->status();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        const std::int64_t before = p.uploadedFrames();
        EXPECT_TRUE(waitUntil([&] { return p.uploadedFrames() > before + 4096; }));
        settings.join();
        p.publisher.reset();
    }
    stop = true;
    audio.join();
    EXPECT_FALSE(p.authority.received("I").empty());
}

} // namespace
} // namespace kirvo::test
