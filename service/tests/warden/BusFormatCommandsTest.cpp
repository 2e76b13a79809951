// Bus-format records in-process, where the epoch and the request counter are known: how an
// acknowledgement settles a request, group changes, and records that follow their source.

#include <gtest/gtest.h>

#include <limits>

#include "warden/CommandDispatcher.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo::test {
namespace {

std::int64_t fakeNow = 0;
// A plain function, so its address can serve as the state's clock. The fixture sets the time once
// and it then stands still, so no source times out here.
std::int64_t fakeClock() {
    return fakeNow;
}

const std::string bed71 = "L,R,C,LFE,Lss,Rss,Lrs,Rrs";
const std::string bed71Shuffled = "Rrs,L,LFE,R,C,Lss,Lrs,Rss"; // the 7.1 row in another order

class BusFormatCommands : public ::testing::Test {
protected:
    // Epoch seed 41 gives the epoch "42"; the request counter starts at 100.
    BusFormatCommands() : state(5, 41, 100, 200), dispatcher(state, services) {
        fakeNow = 1'000'000'000;
        state.clock = &fakeClock;
    }
    // The map makes an empty source id the first time a connection speaks and hands over the same
    // string on its later commands.
    std::string run(const std::string& line, const std::string& connection) {
        return dispatcher.command(fields(line), connection, registered[connection]);
    }
    void publish(const std::string& id, const std::string& connection, const std::string& labels,
                 const std::string& stem = "Bed") {
        // A fatal assertion in a helper returns from the helper, not from the test that called it.
        ASSERT_EQ(run("R\t" + id + "\tS\t" + stem + "\tlocal\t48000\t" + labels + "\t1", connection), "OK\n");
    }
    std::string status(const std::string& id) {
        // This reads the state directly instead of through a command, so it takes the lock itself.
        std::lock_guard lock(state.authorityMutex);
        const auto it = state.sourceLayouts.find(id);
        return it == state.sourceLayouts.end() ? "gone" : it->second.requestStatus;
    }
    std::string groupId() {
        std::lock_guard lock(state.authorityMutex);
        const auto groups = state.authority.groups();
        return groups.empty() ? std::string() : groups.front().id;
    }

    // Members are built in this order, so services and state exist before the dispatcher that is
    // given both.
    ProgrammeServices services;
    RoomState state;
    CommandDispatcher dispatcher;
    std::map<std::string, std::string> registered;
};

TEST_F(BusFormatCommands, TheAcknowledgementDecidesAppliedOrRefused) {
    const struct {
        const char* what;
        const char* requested;
        std::string ack; // channels, format, generation, request id (%), result, epoch
        const char* settled;
    } cases[] = {
        {"the requested format came out", "1", "8\t1\t6\t%\t1\t42", "applied"},
        {"host labels already form the row", "1", "8\t0\t5\t%\t1\t42", "applied"},
        {"host labels form another row", "2", "8\t0\t5\t%\t1\t42", "refused"},
        {"the publisher refused", "1", "8\t1\t5\t%\t2\t42", "refused"},
        {"an older generation", "1", "8\t1\t4\t%\t1\t42", "refused"},
        {"another epoch", "1", "8\t1\t5\t%\t1\t43", "queued"},
        {"another request", "1", "8\t1\t5\t7\t1\t42", "queued"},
    };
    int n = 0;
    // Each row gets its own source and connection, because a row that ends as queued would make
    // the next request for the same source fail with ERR busy.
    for (const auto& c : cases) {
        const std::string id = "src:a" + std::to_string(++n), connection = "socket-" + std::to_string(n);
        publish(id, connection, bed71Shuffled);
        ASSERT_EQ(run("FORMATSTATE\t" + id + "\t8\t2\t5\t0\t0\t-", connection), "ERR invalid\n")
            << "the labels do not form 5.1.2";
        ASSERT_EQ(run("FORMATSTATE\t" + id + "\t8\t0\t5\t0\t0\t-", connection), "FORMAT\t0\n");
        // Ids are drawn when a request is made: the counter starts at 100, so the first row gets
        // 101 and the second 102. The rows therefore carry % and the id is filled in below.
        const std::string request = decimalText(state.nextLayoutRequest + 1);
        ASSERT_NE(run("FORMATSET\t" + id + "\t5\t" + c.requested + "\t42", "reader")
                      .find("\"requestId\":\"" + request + "\""),
                  std::string::npos)
            << c.what;
        std::string ack = c.ack;
        if (const auto at = ack.find('%'); at != std::string::npos) ack.replace(at, 1, request);
        // The request was made against generation 5. An acknowledgement has to name its id and
        // epoch to settle it at all. Result 1 at generation 5 or 6 with channels in the requested
        // row then gives applied, while generation 4, result 2 or another row gives refused.
        const std::string reply = run("FORMATSTATE\t" + id + "\t" + ack, connection);
        EXPECT_EQ(status(id), c.settled) << c.what;
        // Once settled either way, the publisher has nothing left to do and reads FORMAT 0. An
        // open request is sent again with its id, format, generation and epoch.
        EXPECT_EQ(reply, std::string(c.settled) == "queued" ? "FORMAT\t" + request + "\t" + c.requested + "\t5\t42\n"
                                                            : std::string("FORMAT\t0\n"))
            << c.what;
    }
}

TEST_F(BusFormatCommands, RecordsFollowTheirSourceAndRequestIdsRunOut) {
    publish("src:a", "socket-1", bed71);
    ASSERT_EQ(run("FORMATSTATE\tsrc:a\t8\t0\t1\t0\t0\t-", "socket-1"), "FORMAT\t0\n");
    ASSERT_NE(run("FORMATSET\tsrc:a\t1\t2\t42", "reader").find("queued"), std::string::npos);
    // The publisher leaves and comes back on another connection: the queued request is gone with it.
    ASSERT_EQ(run("D", "socket-1"), "OK\n");
    publish("src:a", "socket-2", bed71);
    // A new registration has no record until its own first report, even under the same source id.
    EXPECT_EQ(run("FORMATGET\tsrc:a", "reader"), "ERR unavailable\n");
    EXPECT_EQ(run("FORMATSTATE\tsrc:a\t8\t0\t1\t0\t0\t-", "socket-1"), "ERR refused\n");
    EXPECT_EQ(run("FORMATSTATE\tsrc:a\t8\t0\t1\t0\t0\t-", "socket-2"), "FORMAT\t0\n");
    EXPECT_EQ(status("src:a"), "none");

    // No id follows the largest one. Wrapping would give 0, which replies use for no request, so
    // the call is turned down and the record stays as it was.
    state.nextLayoutRequest = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(run("FORMATSET\tsrc:a\t1\t2\t42", "reader"), "ERR unavailable\n");
    EXPECT_EQ(status("src:a"), "none");
}

TEST_F(BusFormatCommands, AGroupChangeQueuesEveryMemberInSourceIdOrder) {
    // Attached in reverse, so a list that starts with src:a is ordered by id and not by arrival.
    publish("src:b", "socket-1", bed71);
    publish("src:a", "socket-2", bed71);
    const std::string group = groupId();
    ASSERT_FALSE(group.empty());
    ASSERT_EQ(run("FORMATSTATE\tsrc:b\t8\t0\t7\t0\t0\t-", "socket-1"), "FORMAT\t0\n");
    EXPECT_EQ(run("FORMATGROUPGET\t" + group, "reader"), "ERR unavailable\n") << "src:a never reported";
    ASSERT_EQ(run("FORMATSTATE\tsrc:a\t8\t0\t3\t0\t0\t-", "socket-2"), "FORMAT\t0\n");

    // A selection lists the members as id=generation:connection. Sent back with a change, it shows
    // which state the caller had read.
    const std::string selection = "src:a=3:socket-2,src:b=7:socket-1";
    const std::string read = run("FORMATGROUPGET\t" + group, "reader");
    EXPECT_EQ(read.substr(0, read.find("\"members\"")),
              "{\"groupId\":\"" + group + "\",\"authorityEpoch\":\"42\",\"selection\":\"" + selection + "\",");
    EXPECT_LT(read.find("\"sourceId\":\"src:a\""), read.find("\"sourceId\":\"src:b\""));

    // Three refusals with a selection that is still current: a publisher's connection, a
    // ten-channel format for eight channels, and a foreign epoch.
    EXPECT_EQ(run("FORMATGROUPSET\t" + group + "\t42\t2\t" + selection, "socket-1"), "ERR refused\n");
    EXPECT_EQ(run("FORMATGROUPSET\t" + group + "\t42\t3\t" + selection, "reader"), "ERR invalid\n");
    EXPECT_EQ(run("FORMATGROUPSET\t" + group + "\t41\t2\t" + selection, "reader"), "ERR unavailable\n");
    // src:b reports a new generation: a selection read before it is stale.
    ASSERT_EQ(run("FORMATSTATE\tsrc:b\t8\t0\t8\t0\t0\t-", "socket-1"), "FORMAT\t0\n");
    EXPECT_EQ(run("FORMATGROUPSET\t" + group + "\t42\t2\t" + selection, "reader"), "ERR unavailable\n");

    const std::string fresh = "src:a=3:socket-2,src:b=8:socket-1";
    const std::string set = run("FORMATGROUPSET\t" + group + "\t42\t2\t" + fresh, "reader");
    // src:a gets 101, the first id after 100, so the refused changes above used none up. src:b
    // follows with 102.
    EXPECT_NE(set.find("\"sourceId\":\"src:a\",\"authorityEpoch\":\"42\",\"channels\":8,\"format\":0,\"generation\":3,"
                       "\"requestId\":\"101\",\"requestedFormat\":2,\"requestStatus\":\"queued\""),
              std::string::npos)
        << set;
    EXPECT_NE(set.find("\"sourceId\":\"src:b\",\"authorityEpoch\":\"42\",\"channels\":8,\"format\":0,\"generation\":8,"
                       "\"requestId\":\"102\",\"requestedFormat\":2,\"requestStatus\":\"queued\""),
              std::string::npos)
        << set;
    EXPECT_EQ(run("FORMATSTATE\tsrc:b\t8\t0\t8\t0\t0\t-", "socket-1"), "FORMAT\t102\t2\t8\t42\n");
    // Both members hold an open request now, and a request for a single source meets the same
    // guard as a group change.
    EXPECT_EQ(run("FORMATGROUPSET\t" + group + "\t42\t1\t" + fresh, "reader"), "ERR busy\n");
    EXPECT_EQ(run("FORMATSET\tsrc:a\t3\t1\t42", "reader"), "ERR busy\n");
}

} // namespace
} // namespace kirvo::test
