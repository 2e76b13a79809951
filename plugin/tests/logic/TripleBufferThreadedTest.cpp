/*
 * Runs a real writer thread against a reading loop to show that records arrive whole and in rising
 * order. The writer may overtake the reader, so skipped numbers are fine, but the last one must
 * arrive.
 */
#include "common/TripleBuffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Every word holds the same number: a torn read shows as two different words.
struct Record {
    std::array<std::uint64_t, 16> words{};
};

TEST(TripleBufferThreaded, TheReaderSeesWholeRecordsInPublishOrder) {
    kirvo::plugin::TripleBuffer<Record> buffer;
    constexpr std::uint64_t kCount = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (std::uint64_t n = 1; n <= kCount; ++n) {
            buffer.writeSlot().words.fill(n);
            buffer.publish();
        }
        done.store(true);
    });
    std::uint64_t last = 0, taken = 0;
    bool torn = false, backwards = false;
    while (true) {
        // Read before take, and this order matters: if it is true, all publishing is over, so the
        // take below gets the final record unless it was taken already, and the take at the loop's
        // end finds nothing.
        const bool finished = done.load();
        if (buffer.take()) {
            const Record& r = buffer.readSlot();
            for (auto w : r.words) torn |= w != r.words[0];
            // Equality counts as backwards too, since a record must not be delivered twice.
            backwards |= r.words[0] <= last;
            last = r.words[0];
            ++taken;
        }
        if (finished && !buffer.take()) break;
    }
    writer.join();
    EXPECT_FALSE(torn);
    EXPECT_FALSE(backwards);
    EXPECT_EQ(last, kCount) << "the last value published is the last one taken";
    EXPECT_GT(taken, 0u);
}

} // namespace
