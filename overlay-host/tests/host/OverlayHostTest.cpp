// The overlay host's logic on fakes: the launch frame, frame modes with the saved frame, the
// mailbox, status bytes and idle quit.

#include "HostFakes.h"
#include "host/FramePreferencesFile.h"
#include "host/OverlayPanelFrame.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <vector>

namespace kirvo::overlay {
namespace {
using namespace test;

// A usable saved frame is raised to the minimum size and moved onto a screen; anything else falls
// back to a default derived from the main screen, which is the first in the list.
TEST(OverlayHostFrames, LaunchFrameTable) {
    const OverlayRect laptop{0, 0, 1440, 900};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        std::optional<std::vector<double>> saved;
        std::vector<OverlayRect> screens;
        OverlayRect expected;
    };
    // The default takes 30% of each side, at least 320 wide, and sits 24 from the right and bottom
    // edges. On 1440 x 900 that is 432 x 270 at x = 1440 - 432 - 24 = 984; on 1000 x 600 the width
    // of 300 is raised to 320, so x = 656. Saved frames are pushed back inside the edge they
    // cross: 1440 - 400 = 1040 on the right, 1080 - 300 = 780 at the top.
    const Case cases[] = {
        {"default on 1000 x 600", std::nullopt, {{0, 0, 1000, 600}}, {656, 24, 320, 180}},
        {"default on 3000 x 2000", std::nullopt, {{0, 0, 3000, 2000}}, {2076, 24, 900, 600}},
        {"no screen: 1024 x 768 at the origin", std::nullopt, {}, {680, 24, 320, 230.4}},
        {"a small saved frame is widened", std::vector<double>{10, 10, 100, 80}, {laptop}, {10, 10, 160, 120}},
        {"a saved frame past the right edge moves in",
         std::vector<double>{1400, 10, 400, 300},
         {laptop},
         {1040, 10, 400, 300}},
        {"a frame off every screen meets the main screen's right edge",
         std::vector<double>{5000, 100, 400, 300},
         {laptop, {-1920, 0, 1920, 1080}},
         {1040, 100, 400, 300}},
        {"the first screen it meets is the reference",
         std::vector<double>{-1000, 900, 400, 300},
         {laptop, {-1920, 0, 1920, 1080}},
         {-1000, 780, 400, 300}},
        {"five numbers are ignored", std::vector<double>{10, 10, 400, 300, 1}, {laptop}, {984, 24, 432, 270}},
        {"a width of 0 is ignored", std::vector<double>{10, 10, 0, 300}, {laptop}, {984, 24, 432, 270}},
        {"a value that is not finite is ignored",
         std::vector<double>{nan, 10, 400, 300},
         {laptop},
         {984, 24, 432, 270}},
    };
    // Compared with a tolerance because products such as 768 * 0.3 are not exact in binary
    // floating point.
    for (const Case& c : cases) {
        const OverlayRect got = launchPanelFrame(c.saved, c.screens);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.name;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.name;
        EXPECT_NEAR(got.width, c.expected.width, 1e-9) << c.name;
        EXPECT_NEAR(got.height, c.expected.height, 1e-9) << c.name;
    }
}

TEST(OverlayHostFrames, SettingsFile) {
    // The process id keeps test processes running at the same time out of each other's folder.
    const auto folder =
        std::filesystem::temp_directory_path() / ("kirvo-overlay-host-test-" + std::to_string(::getpid()));
    const std::string path = framePreferencesPath(folder.string());
    const auto prefs = framePreferencesFile(path);
    EXPECT_FALSE(prefs.load()); // no file yet
    // The test creates no folder itself, so the load below succeeds only if the code under test
    // makes the missing one.
    prefs.save({10.5, -20, 300, 200});
    EXPECT_EQ(prefs.load(), (std::vector<double>{10.5, -20, 300, 200}));
    const auto under = [](const char* value) { return "{\"" + std::string(kManualFrameKey) + "\":" + value + "}"; };
    struct Case {
        std::string text;
        std::optional<std::vector<double>> loaded;
    };
    // One bad element rejects the whole array instead of being skipped. The last case cuts off the
    // opening brace, so the text is not valid JSON at all.
    const Case cases[] = {
        {under("[1,2,3,4,5]"), std::vector<double>{1, 2, 3, 4, 5}}, // the count is the launch's to judge
        {under("[1,\"2\",3,4]"), std::nullopt},
        {under("[1,2,null,4]"), std::nullopt},
        {under("{}"), std::nullopt},
        {"{\"other\":[1,2,3,4]}", std::nullopt},
        {"[1,2,3,4]", std::nullopt},
        {under("[1,2,3,4]").substr(1), std::nullopt},
    };
    for (const Case& c : cases) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load reads it.
        std::ofstream(path) << c.text;
        EXPECT_EQ(prefs.load(), c.loaded) << c.text;
    }
    std::filesystem::remove_all(folder);
}

TEST(OverlayHostLaunch, RefusalsTerminateBeforeAnyPanel) {
    Launched noRoot(false, false);
    EXPECT_FALSE(noRoot.host->launch());
    EXPECT_TRUE(noRoot.fakes->terminated);
    Launched deaf;
    // Must be set before launch, which is where the host tries to listen. The frame still being
    // the default value afterwards shows that no panel was placed.
    deaf.fakes->listens = false;
    EXPECT_FALSE(deaf.host->launch());
    EXPECT_TRUE(deaf.fakes->terminated);
    EXPECT_EQ(deaf.fakes->frame, OverlayRect{});
}

// Frame modes can come straight from setFrameMode or as a request carrying a connection's ordinal;
// a request takes effect only if that connection is the one shown. Leaving manual mode is what
// saves the frame.
TEST(OverlayHostModes, ManualLockedAndRequests) {
    using M = ExternalOverlayFrameMode;
    Launched l;
    ASSERT_TRUE(l.host->launch());
    EXPECT_EQ(l.fakes->frame, (OverlayRect{656, 24, 320, 180}));

    l.host->setFrameMode(M::manual); // nothing shown: stays click-through
    EXPECT_FALSE(l.fakes->handle);
    EXPECT_TRUE(l.fakes->clickThrough);

    l.show(1);
    l.request(2, M::manual); // not the connection shown
    EXPECT_FALSE(l.fakes->handle);
    l.request(1, M::manual);
    EXPECT_TRUE(l.fakes->handle);
    EXPECT_FALSE(l.fakes->clickThrough);

    // Written straight into the fake, past the host, so the save below can hold these numbers only
    // if the host reads the frame back from the panel on leaving manual mode.
    l.fakes->frame = {10, 20, 300, 200}; // the user moved it
    l.request(1, M::locked);
    l.request(1, M::locked);
    EXPECT_EQ(l.fakes->saves, (std::vector<std::vector<double>>{{10, 20, 300, 200}})); // saved once
    EXPECT_TRUE(l.fakes->clickThrough);
    EXPECT_FALSE(l.fakes->handle);

    l.request(1, M::follow); // locked first, then the follow timer
    EXPECT_TRUE(l.host->following());
    l.request(1, M::manual);
    EXPECT_FALSE(l.host->following());
    EXPECT_TRUE(l.fakes->handle);
    // Manual mode is active again here, so this lock adds the second save. The switch from locked
    // to follow and on to manual added none.
    l.show(std::nullopt); // an empty update locks and saves
    EXPECT_FALSE(l.fakes->handle);
    EXPECT_EQ(l.fakes->saves.size(), 2u);
}

TEST(OverlayHostMailbox, CoalescingClearsAndIdleQuit) {
    Launched l;
    ASSERT_TRUE(l.host->launch());
    ASSERT_TRUE(l.fakes->oneShot(8.0)); // nobody connects: quit after 8 s
    // post only fills the mailbox; the host sees the update when runPosted runs the drain. That
    // gap lets the test stack up several updates first.
    l.post(1);
    l.post(2);
    EXPECT_EQ(l.fakes->posted.size(), 1u); // one drain for both
    l.fakes->runPosted();
    // The revision counts displays taken by a drain, not posts: two posts, one drain, revision 1
    // holding the newer source.
    EXPECT_EQ(l.host->revision(), 1u);
    EXPECT_EQ(l.host->latest()->source, 2u);
    EXPECT_FALSE(l.fakes->oneShot(8.0)); // a display cancels the idle quit

    // A clear overtaken by a display before the drain still orders the panel out.
    const int out = l.fakes->orderedOut;
    l.post(std::nullopt);
    l.post(2);
    l.fakes->runPosted();
    EXPECT_EQ(l.host->revision(), 2u);
    // The clear is stamped one revision before the display that overtook it, here 1 against 2, so
    // both the clear and its place before the display stay visible.
    EXPECT_EQ(l.host->lastClear(), l.host->revision() - 1);
    EXPECT_EQ(l.fakes->orderedOut, out + 1);

    l.show(std::nullopt);
    EXPECT_EQ(l.host->lastClear(), l.host->revision());
    const auto* idle = l.fakes->oneShot(1.5);
    ASSERT_TRUE(idle);
    // Copied out first, so the call does not depend on the timer entry behind the pointer
    // surviving while it runs.
    auto tick = idle->tick;
    tick();
    EXPECT_TRUE(l.fakes->terminated);

    // A display that arrives first keeps the host running when the timer fires.
    Launched kept;
    ASSERT_TRUE(kept.host->launch());
    // Keeps the callback of a timer that the display then cancels, to imitate one that fires late.
    // The callback has to check the host's state for itself.
    auto launchTick = kept.fakes->oneShot(8.0)->tick;
    kept.show(1);
    launchTick();
    EXPECT_FALSE(kept.fakes->terminated);
}

// The status byte combines a mode in its low bits with a trust bit of 0x08: locked is 1, manual 2,
// following without a window 3 and following a window 4, all on top of 0x40. Locked is therefore
// 0x41 untrusted and 0x41 + 0x08 = 0x49 trusted.
TEST(OverlayHostStatus, BytesFollowModeAndTrust) {
    using M = ExternalOverlayFrameMode;
    Launched l(true);
    ASSERT_TRUE(l.host->launch());
    l.show(3); // a new source: status once trust is known
    ASSERT_FALSE(l.fakes->statuses.empty());
    EXPECT_EQ(l.fakes->statuses.back(), 0x49); // locked, trusted
    EXPECT_EQ(l.fakes->statusSources.back(), 3u);
    l.request(3, M::manual);
    EXPECT_EQ(l.fakes->statuses.back(), 0x4A);
    l.request(3, M::follow);
    EXPECT_EQ(l.fakes->statuses.back(), 0x4B);
    l.fakes->windows = std::vector<ExternalOverlayVideoWindow>{{"Video", {100, 50, 640, 360}}};
    // The refresh only starts the query; its answer comes back as posted work, so the status
    // changes once runPosted has run.
    l.host->refreshFollow();
    l.fakes->runPosted();
    EXPECT_EQ(l.fakes->statuses.back(), 0x4C);

    Launched untrusted(false);
    ASSERT_TRUE(untrusted.host->launch());
    untrusted.show(1);
    // Compares the whole list, so a repeated status for the same source would fail as well.
    EXPECT_EQ(untrusted.fakes->statuses, (std::vector<std::uint8_t>{0x41}));
}

} // namespace
} // namespace kirvo::overlay
