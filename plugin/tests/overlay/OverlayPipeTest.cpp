/*
 * Sends frames from a feed through a link to a fake overlay host over a real Unix socket, all on
 * one thread. A frame travels only when the sender ticks its link, and the host sees it only when
 * pumped, so each test decides who is slow, closed or refused. The tests cover delivery, refused
 * socket paths, reconnecting, a stalled host, changes in the middle of a line and the pipe's own
 * limits.
 */
#include "OverlayFixtures.h"
#include "logic/overlay/ExternalOverlayLink.h"
#include "logic/overlay/OverlayConnect.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kirvo {
namespace {

using test::FakeOverlayHost;
using test::meterSnapshot;

plugin::HostInfo stereo() {
    return {48000.0, 2, {"L", "R"}};
}

// A feed and its link, driven by hand. frame publishes and then ticks, while tick alone lets the
// link go on with what is already published.
struct Sender {
    explicit Sender(const std::string& directory) : link(directory, ::geteuid()) {}
    void frame(int layoutVersion = 1) {
        feed.publish(meterSnapshot(2), layoutVersion, {});
        tick(layoutVersion);
    }
    void tick(int layoutVersion = 1) { link.service(feed, true, layoutVersion, stereo); }
    ExternalOverlayFeed feed;
    ExternalOverlayLink link;
};

TEST(OverlayPipe, FramesReachTheHostAsDecodableLines) {
    FakeOverlayHost host;
    Sender sender(host.directory());
    for (int i = 0; i < 5; ++i) {
        sender.frame();
        host.pump();
    }
    // All five frames share one connection; the link does not connect again for each frame.
    EXPECT_EQ(host.accepted(), 1);
    const auto frames = host.decodedLines();
    ASSERT_TRUE(frames);
    ASSERT_EQ(frames->size(), 5u);
    for (std::size_t i = 0; i < frames->size(); ++i) {
        EXPECT_EQ((*frames)[i].epoch, "1");
        EXPECT_EQ((*frames)[i].sequence, std::to_string(i + 1));
    }
}

TEST(OverlayPipe, UntrustedSocketDirectoriesAreNeverConnected) {
    struct Case {
        const char* name;
        std::function<void(FakeOverlayHost&)> spoil;
    };
    // The first two cases open up the mode bits of the directory or of the socket. The third
    // leaves both alone and is set up in the loop, since it needs a different path.
    const std::vector<Case> cases = {
        {"directory with group bits", [](FakeOverlayHost& h) { ::chmod(h.directory().c_str(), 0750); }},
        {"socket with group bits", [](FakeOverlayHost& h) { ::chmod(h.socketPath().c_str(), 0660); }},
        {"directory is a link", [](FakeOverlayHost&) {}},
    };
    for (const auto& c : cases) {
        FakeOverlayHost host;
        // Spoiled before the sender exists, so that its very first attempt to connect meets the
        // bad state.
        c.spoil(host);
        std::string directory = host.directory();
        // The link lies beside the host's directory, not in it, so the host's cleanup does not
        // remove it and the loop unlinks it itself.
        std::string link = host.directory() + "-link";
        if (std::string(c.name) == "directory is a link") {
            ASSERT_EQ(::symlink(host.directory().c_str(), link.c_str()), 0);
            directory = link;
        }
        Sender sender(directory);
        sender.frame();
        host.pump();
        EXPECT_EQ(host.accepted(), 0) << c.name;
        EXPECT_FALSE(sender.link.connected()) << c.name;
        ::unlink(link.c_str());
    }
    if (::geteuid() == 0) {
        // As root: a directory of another owner.
        FakeOverlayHost host;
        ASSERT_EQ(::chown(host.directory().c_str(), 65534, 65534), 0);
        Sender sender(host.directory());
        sender.frame();
        host.pump();
        EXPECT_EQ(host.accepted(), 0);
    }
}

TEST(OverlayPipe, HostClosingThenTheNextFrameReconnects) {
    FakeOverlayHost host;
    Sender sender(host.directory());
    sender.frame();
    host.pump();
    ASSERT_EQ(host.lines().size(), 1u);
    host.stop();
    host.start();
    // The first tick sees the closed peer; a later one connects anew.
    for (int i = 0; i < 3 && host.accepted() < 2; ++i) {
        sender.frame();
        host.pump();
    }
    // The host's counter survives stop and start, so 2 means one connection before the restart and
    // one after it.
    EXPECT_EQ(host.accepted(), 2);
    const auto frames = host.decodedLines();
    ASSERT_TRUE(frames);
    // Frames published while the link notices the closed peer may be lost. Only a later sequence
    // number after the reconnect is required.
    ASSERT_GE(frames->size(), 2u);
    EXPECT_GT(frames->back().publicationSequence(), frames->front().publicationSequence());
}

TEST(OverlayPipe, StalledHostBlocksNothingAndGetsTheNewestFrameOnceDrained) {
    FakeOverlayHost host;
    Sender sender(host.directory());
    int published = 0;
    // The host accepts but does not read, so the socket fills up until a line is left waiting in
    // the link. The cap keeps the loop from running forever if that never happens.
    while (!sender.link.lineWaiting() && published < 100000) {
        sender.frame();
        host.pump(false);
        ++published;
    }
    ASSERT_TRUE(sender.link.lineWaiting());
    for (int i = 0; i < 10; ++i) sender.frame(); // newer frames wait, nothing blocks
    const auto newest = sender.feed.sequence();
    // Each pump empties the socket and each tick lets the link write on: first the rest of the
    // waiting line, then the newest frame. Nothing is published here, so the last line must carry
    // the sequence noted above.
    for (int i = 0; i < 5; ++i) {
        host.pump();
        sender.tick();
    }
    host.pump();
    const auto frames = host.decodedLines();
    // Also shows that the interrupted line was completed, as a cut one would not decode.
    ASSERT_TRUE(frames);
    EXPECT_EQ(frames->back().publicationSequence(), newest);
}

TEST(OverlayPipe, EpochOrLayoutChangeMidLineClosesTheConnection) {
    for (const bool epochChange : {true, false}) {
        FakeOverlayHost host;
        Sender sender(host.directory());
        while (!sender.link.lineWaiting()) {
            sender.frame();
            host.pump(false);
        }
        if (epochChange) sender.feed.advanceEpoch();
        // Exactly one thing differs from the waiting line: the epoch with layout 1 kept, or layout
        // 2 with the epoch kept. Part of the line may already be sent and cannot be taken back, so
        // the link drops the connection together with the rest.
        sender.tick(epochChange ? 1 : 2);
        EXPECT_FALSE(sender.link.connected()) << epochChange;
        EXPECT_FALSE(sender.link.lineWaiting()) << epochChange;
    }
}

TEST(OverlayPipe, EnqueueRefusals) {
    ExternalOverlayPipe pipe;
    EXPECT_FALSE(pipe.enqueue("{}")); // not connected
    FakeOverlayHost host;
    pipe.adopt(connectOverlayHost(host.directory(), ::geteuid()));
    ASSERT_TRUE(pipe.connected());
    EXPECT_FALSE(pipe.enqueue(""));
    // The host splits its input at newlines, so this would arrive as two lines.
    EXPECT_FALSE(pipe.enqueue("{}\n{}"));
    // The limit is 8192 bytes: one byte more is refused, exactly 8192 is accepted.
    EXPECT_FALSE(pipe.enqueue(std::string(8193, 'x')));
    EXPECT_TRUE(pipe.enqueue(std::string(8192, 'x')));
    EXPECT_FALSE(pipe.enqueue("{}")); // one line at a time
    // Succeeds although the host was never pumped, because the socket's buffer takes the whole
    // line.
    EXPECT_TRUE(pipe.flush());
    EXPECT_FALSE(pipe.hasPendingLine());
}

} // namespace
} // namespace kirvo
