// 31 readers and one publisher at 120 packets a second for 5 s: every reply well-formed, every
// packet accepted, and the service still serving and stopping in order afterwards.

#include <gtest/gtest.h>

#include "LoadRun.h"

namespace kirvo::test {
namespace {

TEST(WardenLoadThreaded, ReadersAndAPublisherTogetherGetWellFormedReplies) {
    RunningWarden w;
    ASSERT_TRUE(w.ready);
    const LoadResult r = runLoad(w.socket, 31, 120, 5.0);
    EXPECT_EQ(r.uploads, 600u);
    EXPECT_EQ(r.refusedUploads, 0u);
    EXPECT_GT(r.reads, 31u);
    EXPECT_EQ(r.malformedReads, 0u);
    // Closed connections count against the limit until the accept loop reaps them; until then a new
    // one is closed unanswered.
    EXPECT_TRUE(waitUntil([&] {
        Client after(w.socket);
        return after.ask("C") == "CAP\ttransport,timecode,position,clock-runs";
    }));
    EXPECT_EQ(w.stop(), 0);
}

} // namespace
} // namespace kirvo::test
