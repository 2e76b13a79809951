// The receiver's thread against eight writers and a thread posting status reports, then stop:
// run under the thread sanitizer.

#include "tests/receiver/ReceiverHarness.h"
#include "tests/receiver/ReceiverLines.h"
#include "unix/UniqueFd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kirvo::overlay {
namespace {

TEST(OverlayReceiverThreaded, WritersStatusesAndStop) {
    test::ReceiverHarness h;
    ASSERT_TRUE(h.receiver().start(h.directory()));
    std::vector<platform::UniqueFd> peers;
    for (int k = 0; k < 8; ++k) {
        peers.push_back(test::connectPeer(h.directory()));
        ASSERT_EQ(test::nextByte(peers.back().get()), 0x60);
    }
    std::atomic<bool> stopping{false};
    std::vector<std::thread> writers;
    for (auto& peer : peers) {
        writers.emplace_back([&, fd = peer.get()] {
            // Lines until the receiver closes the socket (the send then fails).
            for (std::uint64_t sequence = 1; !stopping.load() || sequence < 50; ++sequence)
                if (!test::sendAll(fd, lines::frame(sequence) + lines::history(std::to_string(sequence)) +
                                           "FRAME\t1\tlocked\n"))
                    return;
        });
    }
    std::thread reporter([&] {
        for (std::uint64_t k = 0; !stopping.load(); ++k) h.receiver().publishStatus(0x41, 1 + k % 8);
    });
    // Some writer became the claimant and its FRAME requests came through.
    const bool modes = h.waitForPrefix("mode ");
    stopping = true;
    h.receiver().stop();
    reporter.join();
    for (auto& writer : writers) writer.join();
    EXPECT_TRUE(modes);
    EXPECT_TRUE(h.waitForPrefix("display "));
}

} // namespace
} // namespace kirvo::overlay
