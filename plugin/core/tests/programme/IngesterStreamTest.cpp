#include "StreamFixture.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

using namespace kirvo::testing;

std::vector<CoreOp> basicScript() {
    std::vector<CoreOp> ops;
    for (int i = 0; i < 40; ++i) ops.push_back(run(1000 + 37 * i));
    ops.push_back(idle(480));
    ops.push_back(idle(7000));
    for (int i = 0; i < 10; ++i) ops.push_back(run(4800));
    ops.push_back(run(333));
    ops.push_back(resetOp());
    for (int i = 0; i < 12; ++i) ops.push_back(run(2400 + i));
    ops.push_back(detachOp());
    return ops;
}

// Starts stopped, stops and restarts inside hops, resets at a hop end and while stopped.
std::vector<CoreOp> togglingScript() {
    std::vector<CoreOp> ops{idle(900), run(2000), idle(300), run(2800), run(4800), idle(4800), run(1)};
    for (int i = 0; i < 6; ++i) ops.push_back(run(1999));
    ops.push_back(resetOp());
    ops.push_back(resetOp());
    ops.push_back(run(4800));
    ops.push_back(run(4800));
    ops.push_back(idle(100));
    ops.push_back(resetOp());
    ops.push_back(idle(50));
    for (int i = 0; i < 8; ++i) ops.push_back(run(3001));
    ops.push_back(idle(77));
    ops.push_back(detachOp());
    return ops;
}

TEST(ProgrammeIngesterStream, AcceptsEverySlotOfARecordedCoreStream) {
    struct Case { std::vector<CoreOp> ops; std::uint64_t boundaries; };
    const Case cases[] = {{basicScript(), 2}, {togglingScript(), 3}};
    for (const auto& c : cases) {
        const RecordedStream stream = recordStream(c.ops);
        auto in = makeIngester();
        for (std::size_t i = 0; i < stream.slots.size(); ++i)
            ASSERT_EQ(in->consume(stream.slots[i]), 0u) << "slot " << i << " type " << int(stream.slots[i].type);
        EXPECT_EQ(in->hops().size(), stream.hops);
        EXPECT_EQ(in->boundaries().size(), c.boundaries);
        EXPECT_EQ(in->revision(), 1 + stream.slots.size());
    }
}

} // namespace
} // namespace kirvo

namespace kirvo {
namespace {

using namespace kirvo::testing;

// What the queue does under overflow: a run of events becomes one loss slot. Whatever run is lost,
// the stream after it must still be accepted.
TEST(ProgrammeIngesterStream, AcceptsTheStreamAroundAnyLostRun) {
  for (const auto& script : {basicScript(), togglingScript()}) {
    const RecordedStream stream = recordStream(script);
    const std::size_t n = stream.slots.size();
    int failures = 0;
    for (std::size_t first = 0; first < n && failures < 5; ++first) {
        for (std::size_t count : {1u, 2u, 3u, 5u, 17u, 60u}) {
            if (first + count > n) continue;
            auto in = makeIngester();
            std::size_t i = 0;
            std::uint32_t outcome = 0;
            for (; i < first && outcome == 0; ++i) outcome = in->consume(stream.slots[i]);
            if (outcome == 0) outcome = in->consume(makeLossSlot(lossOver(stream.slots, first, count)));
            for (i = first + count; i < n && outcome == 0; ++i) outcome = in->consume(stream.slots[i]);
            if (outcome != 0) {
                ADD_FAILURE() << "loss of " << count << " from slot " << first << ": outcome " << outcome
                              << " at slot " << i - 1;
                ++failures;
            }
        }
    }
  }
}

// The queue can write two loss slots back to back: when only two slots are free it queues the
// pending loss and starts a new one with the next event. The second loss may then hold nothing but
// the detach restatement of the partial hop, whose hop origin the first loss has hidden.
TEST(ProgrammeIngesterStream, AcceptsTwoAdjacentLostRuns) {
  for (const auto& script : {basicScript(), togglingScript()}) {
    const RecordedStream stream = recordStream(script);
    const std::size_t n = stream.slots.size();
    int failures = 0;
    for (std::size_t first = 0; first < n && failures < 5; ++first) {
        for (std::size_t a : {1u, 3u, 17u}) {
            for (std::size_t b : {1u, 2u, 5u}) {
                if (first + a + b > n) continue;
                auto in = makeIngester();
                std::size_t i = 0;
                std::uint32_t outcome = 0;
                for (; i < first && outcome == 0; ++i) outcome = in->consume(stream.slots[i]);
                if (outcome == 0) outcome = in->consume(makeLossSlot(lossOver(stream.slots, first, a)));
                if (outcome == 0) outcome = in->consume(makeLossSlot(lossOver(stream.slots, first + a, b)));
                for (i = first + a + b; i < n && outcome == 0; ++i) outcome = in->consume(stream.slots[i]);
                if (outcome != 0) {
                    ADD_FAILURE() << "losses of " << a << " and " << b << " from slot " << first << ": outcome "
                                  << outcome;
                    ++failures;
                }
            }
        }
    }
  }
}

// The hop `by` places further on, consistent in every field but its numbering against the run.
ProgrammeHopEvent renumbered(ProgrammeHopEvent e, std::int64_t by) {
    constexpr std::int64_t kH = 4800;
    e.sequence = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.sequence) + by);
    e.programmeBegin += by * kH;
    e.programmeEnd += by * kH;
    e.mFullSupport = e.programmeEnd >= 4 * kH;
    e.sFullSupport = e.programmeEnd >= 30 * kH;
    e.mSupportBegin = std::max<std::int64_t>(0, e.programmeEnd - 4 * kH);
    e.mSupportEnd = e.programmeEnd;
    e.sSupportBegin = std::max<std::int64_t>(0, e.programmeEnd - 30 * kH);
    e.sSupportEnd = e.programmeEnd;
    return e;
}

// A loss that drops hops and ends on a plain mapping hides the hop numbering and origin; only the
// run count (the last accepted hop plus the dropped ones) still fixes the next hop's number.
TEST(ProgrammeIngesterStream, NextHopAfterDroppedHopsIsNumberedAcrossThem) {
    const RecordedStream stream = recordStream(basicScript());
    const std::size_t n = stream.slots.size();
    int checked = 0;
    std::size_t firstHop = 0;
    while (stream.slots[firstHop].type != kSlotTypeHop) ++firstHop;
    for (std::size_t first = firstHop + 1; first < n && checked < 12; ++first) { // a run is known
        for (std::size_t count : {2u, 5u, 17u}) {
            const std::size_t next = first + count;
            if (next >= n || stream.slots[next].type != kSlotTypeHop) continue;
            const Slot& last = stream.slots[next - 1];
            ProgrammeMappingEvent m;
            if (last.type != kSlotTypeMapping || !readMappingPayload(last.payload, m) || m.isHopBoundary) continue;
            const LossDescriptor loss = lossOver(stream.slots, first, count);
            if (loss.hopDropped == 0 || loss.spansEpoch || loss.containsResetBoundary) continue;
            ProgrammeHopEvent hop;
            ASSERT_TRUE(readHopPayload(stream.slots[next].payload, hop));

            for (const std::int64_t by : {0, 1}) {
                auto in = makeIngester();
                for (std::size_t i = 0; i < first; ++i) ASSERT_EQ(in->consume(stream.slots[i]), 0u);
                ASSERT_EQ(in->consume(makeLossSlot(loss)), 0u);
                const Slot shifted = makeHopSlot(stream.slots[next].sequence, renumbered(hop, by));
                EXPECT_EQ(in->consume(shifted), by == 0 ? kIngestAccepted : kIngestHopRejected)
                    << "loss of " << count << " from slot " << first << ", hop moved by " << by;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "the script holds no such loss";
}

} // namespace
} // namespace kirvo
