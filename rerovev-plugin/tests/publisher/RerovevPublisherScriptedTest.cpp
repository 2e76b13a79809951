// The publisher's side of the authority protocol against a scripted authority: the corners the
// real service cannot be made to produce on demand.

#include <gtest/gtest.h>

#include "PublisherFixture.h"

namespace kirvo::test {
namespace {

using Role = RerovevBroker::Role;

TEST(RerovevPublisherScripted, RegistersWithTheSixDecimalRateAndUploadsEachFrameOnce) {
    Publishing p;
    p.instance.push(4800, 0.25f);
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.uploadedFrames() == 4800; }));
    const auto r = p.authority.received();
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0].line, "R\t" + p.instance.id + "\tM\tStem 1\tlocal\t48000.000000\tL,R\t1");
    p.instance.push(480, 0.25f);
    ASSERT_TRUE(waitUntil([&] { return p.uploadedFrames() == 5280; }));
    // Quiet ticks send nothing new; heartbeats follow at most every 200 ms.
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("H").size() >= 3; }));
    EXPECT_EQ(p.uploadedFrames(), 5280);
    EXPECT_EQ(p.authority.connections(), 1);
    EXPECT_EQ(p.publisher->status().role, 1);
}

TEST(RerovevPublisherScripted, CapabilitiesDecideTheFieldsOfEveryBLine) {
    const struct {
        const char* cap;
        std::size_t fields;
    } cases[] = {{"CAP\t", 4}, {"ERR unknown", 4}, {"CAP\ttransport,timecode,position,clock-runs", 7}};
    for (const auto& c : cases) {
        Publishing p;
        p.authority.answer("C", ScriptedAuthority::fixed(c.cap));
        p.instance.push(960, 0.5f, 1000);
        p.start();
        ASSERT_TRUE(waitUntil([&] { return p.uploadedFrames() == 960; })) << c.cap;
        for (const Received& b : p.authority.received("B")) EXPECT_EQ(b.fields().size(), c.fields) << c.cap;
    }
}

TEST(RerovevPublisherScripted, NewFramesBeyondOneWindowCatchUpInSlicesFromTheCursor) {
    Publishing p;
    p.instance.push(1000, 0.125f);
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.uploadedFrames() == 1000; }));
    // The publisher takes nothing while the instance is inactive, so it meets the block whole.
    p.instance.active = false;
    p.instance.push(20000, 0.25f);
    p.instance.active = true;
    ASSERT_TRUE(waitUntil([&] { return p.uploadedFrames() == 21000; }));
    const auto b = p.authority.received("B");
    ASSERT_EQ(b.size(), 4u);
    const int expected[] = {8192, 8192, 3616};
    std::int64_t start = 1000;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(b[static_cast<std::size_t>(i) + 1].header().actualFrames, expected[i]);
        EXPECT_EQ(b[static_cast<std::size_t>(i) + 1].header().sampleStart, start);
        start += expected[i];
    }
}

TEST(RerovevPublisherScripted, HostRunsCutTheWindowUnlessThereAreTooManyBreakPoints) {
    const struct {
        int runs;
        std::size_t packets;
    } cases[] = {{3, 3}, {16, 16}, {17, 1}};
    for (const auto& c : cases) {
        Publishing p;
        // Each block jumps on the host timeline, so each is a host run of its own.
        for (int i = 0; i < c.runs; ++i) p.instance.push(100, 0.25f, 100'000 * (i + 1));
        p.start();
        ASSERT_TRUE(waitUntil([&] { return p.uploadedFrames() == 100 * c.runs; })) << c.runs;
        const auto b = p.authority.received("B");
        ASSERT_EQ(b.size(), c.packets) << c.runs;
        if (c.packets == 1) continue;
        for (std::size_t i = 0; i < b.size(); ++i)
            EXPECT_EQ(b[i].fields()[2], std::to_string(100'000 * (i + 1))) << "host start of piece " << i;
    }
}

TEST(RerovevPublisherScripted, ARefusedPacketIsSentAgainAfterReconnecting) {
    Publishing p;
    std::atomic<int> refusals{1};
    p.authority.answer("B", [&](const Received&) { return refusals.fetch_sub(1) > 0 ? "ERR invalid" : "OK"; });
    p.instance.push(2400, 0.25f);
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("B").size() == 2; }));
    const auto b = p.authority.received("B");
    EXPECT_EQ(b[0].payload, b[1].payload);
    EXPECT_EQ(b[1].connection, 2);
    EXPECT_EQ(p.authority.received("R").size(), 2u) << "the new connection registers again";
}

TEST(RerovevPublisherScripted, RoleRepliesOutsideTheThreeFormsClose) {
    Publishing p;
    const std::string id = p.instance.id;
    const std::string bad[] = {"ROLE\t" + id + "\tM\t1", "ROLE\tother\tM\t0", "ROLE\t" + id + "\tX\t0",
                               "ROLE\t" + id + "\tM\t0\t"};
    std::atomic<int> next{0};
    p.authority.answer("P", [&](const Received&) {
        const int i = next.fetch_add(1);
        return i < 4 ? bad[i] : "ROLE\t" + id + "\tS\t1";
    });
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().standby; }));
    EXPECT_EQ(p.authority.connections(), 5);
    EXPECT_EQ(p.publisher->status().role, 0);
    EXPECT_TRUE(p.authority.received("B").empty() || p.authority.received("B")[0].connection == 5);
}

TEST(RerovevPublisherScripted, TransportSyncIsSentByAMasterUntilAcceptedAndNeverOverwritesAPendingRequest) {
    Publishing p;
    std::atomic<int> refusals{2};
    p.authority.answer("N", [&](const Received& r) -> std::string {
        if (r.fields().size() == 2) return "SYNC\tpause-reset";
        return refusals.fetch_sub(1) > 0 ? "ERR busy" : "OK";
    });
    p.start();
    p.publisher->requestTransportSync(RerovevTransportSync::Mode::Continuous);
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("N").size() >= 4; }));
    EXPECT_EQ(p.publisher->status().transportSync, 0) << "a pending request shows, not the room's mode";
    ASSERT_TRUE(waitUntil([&] { return p.publisher->requestedTransportSync.load() == -1; }));
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().transportSync == 2; }));
    std::vector<std::string> sets;
    for (const Received& n : p.authority.received("N"))
        if (n.fields().size() == 3) sets.push_back(n.line);
    EXPECT_EQ(sets, std::vector<std::string>(3, "N\t" + p.instance.id + "\tcontinuous"));
}

TEST(RerovevPublisherScripted, AStemSendsNoTransportSync) {
    Publishing p(Role::Stem);
    p.authority.answer("P", ScriptedAuthority::fixed("ROLE\t" + p.instance.id + "\tS\t0"));
    p.start();
    p.publisher->requestTransportSync(RerovevTransportSync::Mode::Continuous);
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("H").size() >= 2; }));
    EXPECT_TRUE(p.authority.received("N").empty());
    EXPECT_EQ(p.publisher->status().role, 0);
}

TEST(RerovevPublisherScripted, ASessionImportFollowsAnAcceptedResetAndARefusedResetKeepsTheImage) {
    Publishing p;
    std::atomic<int> refusals{1};
    p.authority.answer("X", [&](const Received&) { return refusals.fetch_sub(1) > 0 ? "ERR busy" : "OK"; });
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().role == 1; }));
    const std::vector<std::uint8_t> image{'K', 'M', 'C', 'S', 'E', 'S', '0', '1', 1,  2,  3,  4,
                                          5,   6,   7,   8,   9,   10,  11,  12,  13, 14, 15, 16};
    p.publisher->queueSessionImport(image);
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("I").size() == 1; }));
    const auto all = p.authority.received();
    const auto i = std::find_if(all.begin(), all.end(), [](const Received& r) { return r.word() == "I"; });
    ASSERT_NE(i, all.begin());
    EXPECT_EQ(std::prev(i)->line, "X\t" + p.instance.id);
    EXPECT_EQ(i->line, "I\t" + p.instance.id + "\t24");
    EXPECT_EQ(i->payload, std::string(image.begin(), image.end()));
    EXPECT_EQ(i->connection, 2) << "the refused reset closed the first connection";
    EXPECT_EQ(p.authority.received("X").size(), 2u);
}

TEST(RerovevPublisherScripted, AnImageRefusedWithAnErrIsDroppedAndTheResetFails) {
    Publishing p;
    p.authority.answer("I", ScriptedAuthority::fixed("ERR invalid"));
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().role == 1; }));
    p.publisher->queueSessionImport(std::vector<std::uint8_t>(24, 7));
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().resetResult == -1; }));
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("H").size() >= 2; }));
    EXPECT_EQ(p.authority.received("I").size(), 1u);
    EXPECT_EQ(p.authority.connections(), 1);
}

TEST(RerovevPublisherScripted, AResetAsMasterReportsItsOutcome) {
    Publishing p;
    p.start();
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().role == 1; }));
    p.publisher->requestReset();
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().resetResult == 1; }));
    p.authority.answer("X", ScriptedAuthority::fixed("ERR unavailable"));
    p.publisher->requestReset();
    ASSERT_TRUE(waitUntil([&] { return p.publisher->status().resetResult == -1; }));
    EXPECT_EQ(p.authority.connections(), 1) << "a refused reset keeps the connection";
}

TEST(RerovevPublisherScripted, FormatRequestsAreTakenOnceAndAcknowledgedInTheNextReport) {
    Publishing p;
    p.authority.answer("FORMATSTATE", ScriptedAuthority::fixed("FORMAT\t18446744073709551615\t2\t3\t9"));
    p.start();
    p.publisher->formatState = RerovevAuthorityPublisher::formatWord(1, 8, 2);
    std::optional<RerovevAuthorityPublisher::LayoutRequest> request;
    ASSERT_TRUE(waitUntil([&] { return (request = p.publisher->takeLayoutRequest()).has_value(); }));
    EXPECT_EQ(*request, (RerovevAuthorityPublisher::LayoutRequest{18446744073709551615u, 2, 3, "9"}));
    const std::size_t seen = p.authority.received("FORMATSTATE").size();
    ASSERT_TRUE(waitUntil([&] { return p.authority.received("FORMATSTATE").size() >= seen + 2; }));
    EXPECT_FALSE(p.publisher->takeLayoutRequest().has_value()) << "a repeated request id is ignored";
    EXPECT_EQ(p.authority.received("FORMATSTATE")[0].line, "FORMATSTATE\t" + p.instance.id + "\t8\t1\t2\t0\t0\t-");
    p.publisher->storeLayoutResult(18446744073709551615u, 1, "9");
    ASSERT_TRUE(waitUntil([&] {
        return p.authority.received("FORMATSTATE").back().line ==
               "FORMATSTATE\t" + p.instance.id + "\t8\t1\t2\t18446744073709551615\t1\t9";
    }));
    EXPECT_EQ(p.authority.connections(), 1);
}

TEST(RerovevPublisherScripted, InvalidFormatRepliesClose) {
    const char* replies[] = {"FORMAT\t5\t8\t3\t9",
                             "FORMAT\t5\t2\t0\t9",
                             "FORMAT\t0\t2\t3\t9",
                             "FORMAT\t5\t2\t2147483648\t9",
                             "FORMAT\t5\t2\t3\t18446744073709551616",
                             "FORMAT\t5\t2\t3",
                             "FORMAT\t+5\t2\t3\t9",
                             "RESET\t1"};
    for (const char* reply : replies) {
        Publishing p;
        p.authority.answer("FORMATSTATE", ScriptedAuthority::fixed(reply));
        p.start();
        p.publisher->formatState = RerovevAuthorityPublisher::formatWord(1, 8, 2);
        ASSERT_TRUE(waitUntil([&] { return p.authority.connections() >= 2; })) << reply;
        EXPECT_FALSE(p.publisher->takeLayoutRequest().has_value()) << reply;
    }
}

TEST(RerovevPublisherScripted, TheProgrammeReplyHasItsCap) {
    const struct {
        std::size_t bytes;
        bool kept;
    } cases[] = {{32767, true}, {32768, false}};
    for (const auto& c : cases) {
        Publishing p;
        const std::string json = "{" + std::string(c.bytes - 2, ' ') + "}";
        p.authority.answer("M", ScriptedAuthority::fixed(json));
        p.start();
        if (c.kept) {
            ASSERT_TRUE(waitUntil([&] { return p.publisher->status().programmeJson == json; }));
            EXPECT_EQ(p.authority.connections(), 1);
        } else {
            ASSERT_TRUE(waitUntil([&] { return p.authority.connections() >= 2; }));
            EXPECT_TRUE(p.publisher->status().programmeJson.empty());
        }
    }
}

} // namespace
} // namespace kirvo::test
