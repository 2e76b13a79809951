// Follow mode's state machine on a fake window query: stale results, spreading once, restoring
// the bounds, an unavailable query and a change of claimant.

#include "HostFakes.h"

#include <gtest/gtest.h>

namespace kirvo::overlay {
namespace {
using namespace test;
using M = ExternalOverlayFrameMode;

std::vector<ExternalOverlayVideoWindow> videoAt(double x, double y) {
    return {{"Video: Take 1", {x, y, 640, 360}}};
}

struct Following : Launched {
    explicit Following(bool holdVideoQueue = false) : Launched(true, true, holdVideoQueue) {
        EXPECT_TRUE(host->launch());
        show(1);
        if (holdVideoQueue) runVideo(); // the trust answer
        fakes->frame = {10, 20, 300, 200};
    }
    void runVideo() {
        while (!fakes->videoTasks.empty()) {
            auto task = std::move(fakes->videoTasks.front());
            fakes->videoTasks.pop_front();
            task();
        }
        fakes->runPosted();
    }
    void tick() {
        host->refreshFollow();
        fakes->runPosted();
    }
};

TEST(OverlayFollow, FollowsMovesAndRestores) {
    Following f;
    f.fakes->windows = videoAt(100, 50);
    f.request(1, M::follow);
    EXPECT_EQ(f.fakes->frame, (OverlayRect{100, 600 - 410, 640, 360})); // bottom-left of a 600-high screen
    EXPECT_EQ(f.fakes->statuses.back(), 0x4C);
    EXPECT_EQ(f.fakes->queried.back(), 101);
    f.fakes->windows = videoAt(200, 60);
    f.tick();
    f.fakes->windows = videoAt(300, 70);
    f.tick();
    EXPECT_EQ(f.fakes->frame, (OverlayRect{300, 170, 640, 360}));
    f.request(1, M::locked);
    EXPECT_EQ(f.fakes->frame, (OverlayRect{10, 20, 300, 200}));
    EXPECT_EQ(f.fakes->statuses.back(), 0x49);
}

TEST(OverlayFollow, NoWindowSpreadsOnceAndALossLeavesThePanel) {
    Following f;
    f.fakes->windows = std::vector<ExternalOverlayVideoWindow>{};
    f.request(1, M::follow);
    EXPECT_EQ(f.fakes->frame, (OverlayRect{0, 0, 1000, 600})); // over its screen
    EXPECT_EQ(f.fakes->statuses.back(), 0x4B);
    f.fakes->windows = videoAt(100, 50);
    f.tick();
    EXPECT_EQ(f.fakes->statuses.back(), 0x4C);
    f.fakes->windows = std::vector<ExternalOverlayVideoWindow>{}; // lost: the panel stays
    f.tick();
    EXPECT_EQ(f.fakes->frame, (OverlayRect{100, 190, 640, 360}));
    EXPECT_EQ(f.fakes->statuses.back(), 0x4B);

    Following unavailable; // nothing moves and the trust bit is what the trust check says
    unavailable.request(1, M::follow);
    EXPECT_EQ(unavailable.fakes->frame, (OverlayRect{10, 20, 300, 200}));
}

TEST(OverlayFollow, StaleResultsAndANewClaimant) {
    Following f(true);
    f.fakes->windows = videoAt(100, 50);
    f.request(1, M::follow); // a query goes out ...
    f.request(1, M::locked); // ... and the run ends before it answers
    f.request(1, M::follow); // a new run: one query in flight at most
    EXPECT_EQ(f.fakes->videoTasks.size(), 1u);
    f.runVideo(); // the old run's answer is dropped; the next tick asks again
    EXPECT_EQ(f.fakes->frame, (OverlayRect{10, 20, 300, 200}));
    f.tick();
    f.runVideo();
    EXPECT_EQ(f.fakes->frame, (OverlayRect{100, 190, 640, 360}));

    // Another claimant: an answer for the old one is dropped, the next tick asks the new peer.
    f.tick();
    f.show(2);
    f.fakes->windows = videoAt(300, 70);
    f.runVideo();
    EXPECT_EQ(f.fakes->frame, (OverlayRect{100, 190, 640, 360}));
    EXPECT_FALSE(f.host->followingWindow());
    f.tick();
    f.runVideo();
    EXPECT_EQ(f.fakes->queried.back(), 102);
    EXPECT_EQ(f.fakes->frame, (OverlayRect{300, 170, 640, 360}));
}

} // namespace
} // namespace kirvo::overlay
