/*
 * Checks that an owner keeps answering requests while hops are still arriving. A second thread
 * feeds 30 hops as the main loop alternates page and state requests; state answers carry the
 * retained hop count, which must never fall and must reach 30. The ending has a fixed order: join
 * the feeder, stop the owner, poll until nothing is left, destroy it.
 */
#include "PorFixture.h"

#include <atomic>

namespace kirvo::por::testing {
namespace {

// kmc_process runs on its own audio thread while this thread submits page and state requests and
// polls their answers; stop comes only after the audio thread has finished.
TEST(ProgrammeOwnerFlatThreaded, AudioThreadWhileSubmittingAndPolling) {
    KmcPtr core = makeKmc();
    const kirvo_por_config_v1 config = validConfig();
    HandlePtr h;
    ASSERT_EQ(kirvo_por_owner_make(core.get(), 1, &config, &h.h), 0);
    ASSERT_EQ(kirvo_por_owner_start(h.h, nullptr), 0);

    constexpr int kHops = 30;
    std::atomic<bool> audioDone{false};
    std::thread audio([&] {
        feedHops(core.get(), kHops);
        audioDone.store(true);
    });

    // Fits the largest page asked for below: 64 rows of 192 bytes.
    std::vector<unsigned char> rows(64 * 192);
    kirvo_por_state_v1 state{};
    kirvo_por_result_header_v1 header{};
    std::uint64_t id = 0;
    std::uint64_t lastRetained = 0;
    int answers = 0;
    // Bounded by time, not rounds: on a loaded two-core sanitizer run the owner may need seconds
    // to take in the last hops.
    const auto deadline = std::chrono::steady_clock::now() + kirvo::test::kHangBound;
    for (int round = 0; std::chrono::steady_clock::now() < deadline && !(audioDone.load() && lastRetained == kHops);
         ++round) {
        // The id advances even when the submission is turned away, so no id is used twice.
        const kirvo_por_request_v1 r = (round % 2 == 0) ? request(3, 0, 64, ++id) : request(5, 0, 1, ++id);
        const std::int32_t submitted = kirvo_por_owner_submit(h.h, 1, &r);
        ASSERT_TRUE(submitted == 0 || submitted == -11 || submitted == -16) << submitted;
        std::int32_t s = kirvo_por_owner_poll(h.h, 1, &header, 112, nullptr, 0, nullptr, 0);
        // On -10 an answer is waiting but needs buffers; the header already gives the sizes, so
        // the second call passes exactly those, with null for an empty part.
        if (s == -10)
            s = kirvo_por_owner_poll(h.h, 1, &header, 112, header.rowBytes ? rows.data() : nullptr, header.rowBytes,
                                     header.recordBytes ? &state : nullptr, header.recordBytes);
        ASSERT_TRUE(s == 0 || s == 1) << s;
        if (s == 0) {
            ++answers;
            if (header.kind == 8) {
                EXPECT_GE(state.hops.retained, lastRetained) << "hops only grow";
                lastRetained = state.hops.retained;
            }
            if (header.kind == 2) {
                EXPECT_LE(header.rowCount, 64u);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    audio.join();
    EXPECT_GT(answers, 0);
    EXPECT_EQ(lastRetained, static_cast<std::uint64_t>(kHops));

    ASSERT_EQ(kirvo_por_owner_stop(h.h), 0);
    // Answers left over at the stop are taken out until 1 reports none; the count keeps this from
    // looping forever.
    for (int i = 0; i < 10000; ++i) {
        std::int32_t s = kirvo_por_owner_poll(h.h, 1, &header, 112, nullptr, 0, nullptr, 0);
        if (s == -10)
            s = kirvo_por_owner_poll(h.h, 1, &header, 112, header.rowBytes ? rows.data() : nullptr, header.rowBytes,
                                     header.recordBytes ? &state : nullptr, header.recordBytes);
        if (s == 1) break;
        ASSERT_EQ(s, 0);
    }
    EXPECT_EQ(kirvo_por_owner_destroy(h.h), 0);
    h.h = nullptr;
}

} // namespace
} // namespace kirvo::por::testing
