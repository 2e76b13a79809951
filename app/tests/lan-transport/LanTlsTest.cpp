// The LAN transport between two real ends over 127.0.0.1: which handshakes yield a connection,
// and how frames at and beyond their limits travel.

#include <gtest/gtest.h>

#include "TlsPair.h"
#include "lan/transport/LanFrames.h"

namespace kirvo::test {
namespace {

using State = TlsConnection::State;

TEST(LanTlsParameters, OnlyA32ByteKeyGivesParameters) {
    // The lengths directly on either side of 32 catch a check that is only a minimum or only a
    // maximum.
    EXPECT_FALSE(TlsPsk::parameters(Bytes(31, 1)));
    EXPECT_FALSE(TlsPsk::parameters(Bytes(33, 1)));
    EXPECT_FALSE(TlsPsk::parameters(Bytes{}));
    EXPECT_TRUE(TlsPsk::parameters(Bytes(32, 0)));
}

TEST(LanTlsHandshake, TheSameKeyOnBothEndsAuthenticatesBoth) {
    TlsPair pair(keyOf(0));
    pair.connectReceiver(keyOf(0));
    ASSERT_TRUE(pair.driveUntil([&] { return pair.settled(); }));
    EXPECT_EQ(pair.hostState, State::ready);
    EXPECT_EQ(pair.receiverState, State::ready);
    EXPECT_TRUE(pair.host->authenticated());
    EXPECT_TRUE(pair.receiver->authenticated());
}

TEST(LanTlsHandshake, AnotherKeyFailsBothEnds) {
    TlsPair pair(keyOf(1));
    pair.connectReceiver(keyOf(2));
    // Settling covers success and failure alike, so a refused handshake ends the wait promptly and
    // the states below tell which it was.
    ASSERT_TRUE(pair.driveUntil([&] { return pair.settled(); }));
    EXPECT_EQ(pair.hostState, State::failed);
    EXPECT_EQ(pair.receiverState, State::failed);
    EXPECT_FALSE(pair.host->authenticated());
    EXPECT_FALSE(pair.receiver->authenticated());
}

TEST(LanTlsHandshake, ClientsOutsideTheParametersAreRefused) {
    struct Case {
        const char* name;
        ForeignClient client;
    };
    std::vector<Case> cases;
    // The control changes nothing, and every later case changes one aspect of it. Since the
    // control must connect, a refusal further down is due to that one change.
    cases.push_back({"the right client (control)", ForeignClient{}});
    cases.push_back({"only TLS 1.3", ForeignClient{.minVersion = TLS1_3_VERSION, .maxVersion = TLS1_3_VERSION}});
    cases.push_back({"only PSK-AES256-GCM-SHA384", ForeignClient{.cipherList = "PSK-AES256-GCM-SHA384"}});
    cases.push_back({"another identity", ForeignClient{.identity = "x"}});
    // A comparison that looked only at the leading bytes would let this one through.
    cases.push_back({"the identity with a trailing byte", ForeignClient{.identity = "foxuj-ychcl-giiqtsr-f4 "}});
    cases.push_back({"another key", ForeignClient{.key = keyOf(8)}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The control is recognised by its address, so c has to stay a reference into cases; a
        // copy would never match.
        const bool control = &c == &cases.front();
        TlsPair pair(keyOf(7));
        pair.connectForeign(c.client);
        ASSERT_TRUE(pair.driveUntil([&] { return pair.settled(); }));
        EXPECT_EQ(pair.hostState, control ? State::ready : State::failed);
        EXPECT_EQ(pair.foreignHandshake, control ? 1 : -1);
        EXPECT_EQ(pair.host->authenticated(), control);
    }
}

// The announced length and the real body size are separate, so a frame can lie about itself:
// frameOf(100, 10) gives the header 0, 0, 0, 100 and then only 10 bytes, starting 1, 8, 15.
Bytes frameOf(std::uint32_t announced, std::size_t bodyBytes) {
    Bytes wire{static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
               static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
    // Steps of 7 modulo 256 repeat only after 256 bytes, so a body that arrives shifted by a few
    // bytes does not compare equal.
    for (std::size_t i = 0; i < bodyBytes; ++i) wire.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    return wire;
}

// Drops the four header bytes, so the frame must hold at least those.
Bytes bodyOf(const Bytes& frame) {
    return Bytes(frame.begin() + 4, frame.end());
}

// A ready pair: our host and a foreign client with the right parameters, so the test can put any
// bytes on the wire.
struct ReadyPair {
    ReadyPair() {
        pair.connectForeign(client);
        EXPECT_TRUE(pair.driveUntil([&] { return pair.settled(); }));
        EXPECT_EQ(pair.hostState, State::ready);
    }

    /// What the host's receive with `limit` gives after the client wrote `wire` (and ended its
    /// stream when `thenClose`).
    std::optional<Bytes> hostReceives(std::size_t limit, const Bytes& wire, bool thenClose = false) {
        bool done = false;
        std::optional<Bytes> got;
        // The read is posted before anything is written. The callback refers to locals of this
        // call, which is why the function waits for done before it returns.
        pair.host->receive(limit, [&](std::optional<Bytes> payload) {
            done = true;
            got = std::move(payload);
        });
        // Writing also pumps the host, so the callback may already have run when the wait below
        // begins.
        EXPECT_TRUE(pair.foreignWrite(wire));
        if (thenClose) pair.foreignClose();
        EXPECT_TRUE(pair.driveUntil([&] { return done; }));
        return got;
    }

    // The client must be declared before the pair: the pair's initialiser reads its key, and the
    // PSK callback reads it through a pointer during the handshake.
    ForeignClient client;
    TlsPair pair{client.key};
};

TEST(LanTlsFrames, AFrameGoesOutAsABigEndianLengthAndThePayload) {
    ReadyPair ends;
    bool sent = false;
    ends.pair.host->send(bytesOf("READY"), lan::maxResponseBytes, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(ends.pair.driveUntil([&] { return sent; }));
    EXPECT_EQ(ends.pair.foreignRead(9), (Bytes{0, 0, 0, 5, 'R', 'E', 'A', 'D', 'Y'}));
}

TEST(LanTlsFrames, SendingAnEmptyOrOversizedPayloadFailsAtOnceAndSendsNothing) {
    ReadyPair ends;
    for (const std::size_t size : {std::size_t{0}, lan::maxRequestBytes + 1}) {
        // An empty optional differs from false. With no pumping between send and the check, the
        // test passes only if the callback runs inside send itself.
        std::optional<bool> result;
        ends.pair.host->send(Bytes(size, 1), lan::maxRequestBytes, [&](bool ok) { result = ok; });
        EXPECT_EQ(result, false) << size;
    }
    // The next frame is the first thing on the wire.
    bool sent = false;
    ends.pair.host->send(bytesOf("A"), lan::maxRequestBytes, [&](bool ok) { sent = ok; });
    ASSERT_TRUE(ends.pair.driveUntil([&] { return sent; }));
    EXPECT_EQ(ends.pair.foreignRead(5), (Bytes{0, 0, 0, 1, 'A'}));
}

TEST(LanTlsFrames, AReplyOfExactlyTheLimitArrivesWhole) {
    ReadyPair ends;
    // Only the patterned body is wanted here; the header announcing 0 is cut off again.
    const Bytes reply = bodyOf(frameOf(0, lan::maxResponseBytes));
    bool sent = false;
    ends.pair.host->send(reply, lan::maxResponseBytes, [&](bool ok) { sent = ok; });
    // The client reads before the test waits for sent. About 2 MB may not fit into the socket
    // buffers, so waiting first could stall with nobody draining the stream.
    const Bytes wire = ends.pair.foreignRead(lan::maxResponseBytes + 4);
    ASSERT_TRUE(ends.pair.driveUntil([&] { return sent; }));
    ASSERT_EQ(wire.size(), lan::maxResponseBytes + 4);
    // 0x00200483 is 2098307, so this also pins the value of the response limit; changing the limit
    // means changing these bytes.
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 4), (Bytes{0x00, 0x20, 0x04, 0x83}));
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), wire.begin() + 4));
}

TEST(LanTlsFrames, ReceivedFramesAreCheckedAgainstTheLimitAndTheStream) {
    constexpr std::size_t limit = lan::maxRequestBytes;
    struct Case {
        const char* name;
        Bytes wire;
        bool thenClose;
        std::optional<Bytes> expected;
    };
    const Bytes atLimit = frameOf(limit, limit);
    // The good frame behind the zero length shows that the host reports the bad header instead of
    // skipping ahead to the next frame.
    Bytes zeroThenFrame = frameOf(0, 0);
    const Bytes hello = frameOf(5, 5);
    zeroThenFrame.insert(zeroThenFrame.end(), hello.begin(), hello.end());
    const Case cases[] = {
        {"exactly the limit", atLimit, false, bodyOf(atLimit)},
        {"limit + 1, with that many bytes", frameOf(limit + 1, limit + 1), false, std::nullopt},
        {"length 0, a good frame behind it", zeroThenFrame, false, std::nullopt},
        {"length 100, 10 bytes, then the end", frameOf(100, 10), true, std::nullopt},
        {"only half a header, then the end", Bytes{0, 0}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pair for each case keeps unread bytes and a failed stream out of the next one.
        ReadyPair ends;
        EXPECT_EQ(ends.hostReceives(limit, c.wire, c.thenClose), c.expected);
    }
}

TEST(LanTlsFrames, TwoFramesInOneWriteAreReadOneAfterTheOther) {
    ReadyPair ends;
    const Bytes first = frameOf(5, 5), second = frameOf(3, 3);
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // The write carries 9 + 7 = 16 bytes, and the first receive must hand out only the 5 body
    // bytes of its own frame and keep the rest.
    EXPECT_EQ(ends.hostReceives(lan::maxRequestBytes, both), bodyOf(first));
    // Nothing is written this time, so the second body has to come from the bytes sent by the
    // first call.
    EXPECT_EQ(ends.hostReceives(lan::maxRequestBytes, {}), bodyOf(second));
}

TEST(LanTlsFrames, RequestsAndRepliesAlternateBetweenOurOwnEnds) {
    TlsPair pair(keyOf(3));
    pair.connectReceiver(keyOf(3));
    ASSERT_TRUE(pair.driveUntil([&] { return pair.settled(); }));
    ASSERT_EQ(pair.receiverState, State::ready);
    std::vector<Bytes> heard;
    for (const char* text : {"INVENTORY", "PING"}) {
        std::optional<Bytes> request, reply;
        // Both reads are posted before the request goes out. The host answers from inside its
        // receive callback, so send must work while a receive is just completing.
        pair.host->receive(lan::maxRequestBytes, [&](std::optional<Bytes> got) {
            request = got;
            pair.host->send(*got, lan::maxResponseBytes, [](bool) {});
        });
        pair.receiver->receive(lan::maxResponseBytes, [&](std::optional<Bytes> got) { reply = got; });
        pair.receiver->send(bytesOf(text), lan::maxRequestBytes, [](bool) {});
        // Waiting for the reply is enough, because the host sends it only after request has been
        // set.
        ASSERT_TRUE(pair.driveUntil([&] { return reply.has_value(); }));
        EXPECT_EQ(request, bytesOf(text));
        EXPECT_EQ(reply, bytesOf(text));
    }
}

} // namespace
} // namespace kirvo::test
