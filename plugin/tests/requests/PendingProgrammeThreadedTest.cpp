/*
 * Runs the request path with real concurrency: one thread feeds blocks of 480 samples while the
 * test thread sends forty requests, cycling through four kinds. Replies are tallied by request id
 * once nothing is pending, and the audio keeps running until then.
 */
#include "RequestsFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

namespace kirvo::plugin {
namespace {

using test::RequestsFixture;

// The audio thread meters while the message thread asks, ticks and parks and resumes the
// programme: every request is answered exactly once.
TEST(PendingProgrammeThreaded, RequestsWhileTheAudioThreadMeters) {
    RequestsFixture f;
    ASSERT_TRUE(f.start());
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> data(480, 0.1f);
        const float* pointers[2] = {data.data(), data.data()};
        std::int64_t sample = 0;
        // Relaxed order is enough because the flag guards no data; the join does the
        // synchronising.
        while (!stop.load(std::memory_order_relaxed)) {
            HostPosition h;
            h.position = h.playing = h.hasSample = true;
            h.sample = sample;
            f.processor.process(pointers, 2, 480, h);
            sample += 480;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const char* kinds[] = {"session-summary-live", "live-snapshot", "clear-heal-live", "index"};
    for (int round = 0; round < 40; ++round) {
        const std::string kind = kinds[round % 4];
        // The identity is read afresh each round, because a restart changes the generation and old
        // pins would be refused as stale.
        JsonValue::Object pins = f.pins(f.processor.programmeIdentity());
        if (kind != "session-summary-live") {
            pins.push_back({"ingesterFloor", "1"});
            pins.push_back({"selectionExact", "1"});
        }
        f.ask(kind, pins);
        f.tick();
        // True in rounds 12, 25 and 38, so three restarts fall among the requests, right after one
        // was sent and ticked.
        if (round % 13 == 12) {
            f.processor.release(); // waits for the audio thread's block, parks the programme
            ASSERT_TRUE(f.start());
        }
    }
    ASSERT_TRUE(kirvo::test::waitUntil([&] {
        f.tick();
        return !f.requests->pendingLiveSummary() && !f.requests->pendingMutation() &&
               !f.requests->pendingLiveSnapshot();
    }));
    stop = true;
    audio.join();
    std::map<std::string, int> count;
    for (const auto& reply : f.replies) ++count[f.word(reply, "requestId")];
    EXPECT_EQ(count.size(), f.lastRequestId);
    for (const auto& [id, n] : count) EXPECT_EQ(n, 1) << id;
}

} // namespace
} // namespace kirvo::plugin
