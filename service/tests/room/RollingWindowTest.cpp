// The rolling window keeps its frames in a ring; what it holds and what a read cuts from it must be
// exactly what the whole-window `append` and `slice` give. Checked against them on random runs of
// packets: overlaps, gaps, packets with and without transport and clock runs, several windows' worth.

#include "RoomFixture.h"

#include <random>

namespace kirvo {
namespace {

using testing::makePacket;
using testing::Room;
using Role = RerovevRoomAuthority::Role;

TEST(RollingWindow, HoldsAndSlicesExactlyWhatTheWholeWindowReferenceGives) {
    std::mt19937 random(20240611);
    auto uniform = [&](std::int64_t lo, std::int64_t hi) {
        return std::uniform_int_distribution<std::int64_t>(lo, hi)(random);
    };
    Room room;
    room.add("s", Role::Stem);
    AnalysisSnapshot reference;
    std::int64_t end = 0;
    std::uint32_t generation = 1;
    for (int step = 0; step < 300; ++step) {
        SCOPED_TRACE(step);
        const bool gap = step > 0 && uniform(0, 9) == 0;
        if (gap) ++generation; // a new run
        const auto frames = static_cast<std::int32_t>(uniform(1, 8192));
        const std::int64_t start = gap || step == 0 ? 0 : end - uniform(0, std::min<std::int64_t>(frames - 1, 200));
        AnalysisSnapshot packet = makePacket(start, frames, start + 1'000'000, generation, 0, static_cast<float>(step));
        switch (uniform(0, 2)) {
        case 0:
            break; // no transport
        case 1:
            packet.transport.assign(static_cast<std::size_t>(frames), kTransportPlaying);
            break;
        default:
            for (std::int32_t f = 0; f < frames; ++f)
                packet.transport.push_back(static_cast<std::uint8_t>(uniform(0, 2)));
        }
        if (uniform(0, 1) == 1)
            packet.clockRuns = {AnalysisClockRun{start, start + frames / 2, 0, 1.5, true},
                                AnalysisClockRun{start + frames / 2, start + frames, 0, 2.5, false}};

        const bool continues = !gap && step > 0;
        reference = continues ? RerovevSharedPCM::append(reference, packet) : packet;
        ASSERT_TRUE(room.publish("s", std::move(packet)));
        end = reference.sampleEnd;

        const auto& window = room.pcm.record("s")->window;
        ASSERT_EQ(window.copy(), reference);
        for (int k = 0; k < 3; ++k) {
            const auto count = static_cast<std::int32_t>(uniform(1, reference.actualFrames));
            const auto offset = static_cast<std::int32_t>(uniform(0, reference.actualFrames - count));
            AnalysisSnapshot expected, got;
            ASSERT_TRUE(RerovevSharedPCM::slice(reference, offset, count, expected));
            ASSERT_TRUE(window.slice(offset, count, got));
            ASSERT_EQ(got, expected) << offset << "+" << count;
        }
        AnalysisSnapshot unused;
        EXPECT_FALSE(window.slice(0, reference.actualFrames + 1, unused));
        EXPECT_FALSE(window.slice(-1, 1, unused));
    }
}

} // namespace
} // namespace kirvo
