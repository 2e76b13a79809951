// The bus-format handshake between a publisher's connection and its readers, against the running
// service: reports, queued requests, acknowledgements and the refusals on the way.

#include <gtest/gtest.h>

#include "WardenHarness.h"

namespace kirvo::test {
namespace {

const std::string labels71 = "L,R,C,LFE,Lss,Rss,Lrs,Rrs";
const std::string labels714 = "L,R,C,LFE,Lss,Rss,Lrs,Rrs,Ltf,Rtf,Ltr,Rtr";

std::string publisherLine(const std::string& id, const std::string& labels) {
    return "R\t" + id + "\tS\tBed\tlocal\t48000.000000\t" + labels + "\t1";
}

/** The text of a JSON string member (no escapes in the values these tests read). */
std::string member(const std::string& json, const std::string& key) {
    const std::string open = "\"" + key + "\":\"";
    const std::size_t at = json.find(open);
    // An absent key, or one whose value is a number, gives an empty string, so the tests check for
    // empty before they use an id.
    if (at == std::string::npos) return {};
    const std::size_t from = at + open.size();
    return json.substr(from, json.find('"', from) - from);
}

class BusFormatsThreaded : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, while TearDown still runs and checks that stopping
    // returns 0.
    void SetUp() override { ASSERT_TRUE(w.ready); }
    void TearDown() override { EXPECT_EQ(w.stop(), 0); }
    RunningWarden w;
};

TEST_F(BusFormatsThreaded, ARequestTravelsToThePublisherAndBackAsApplied) {
    // The publisher connects first because the selections below expect it to be socket-1.
    Client publisher(w.socket), client(w.socket), other(w.socket);
    ASSERT_EQ(publisher.ask(publisherLine("src:bed", labels71)), "OK");
    EXPECT_EQ(client.ask("FORMATGET\tsrc:bed"), "ERR unavailable") << "nothing reported yet";
    // A plain report: 8 channels, format 0, generation 3, then 0, 0 and - in place of a request
    // id, a result and an epoch.
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:bed\t8\t0\t3\t0\t0\t-"), "FORMAT\t0");

    const std::string none = client.ask("FORMATGET\tsrc:bed").value_or("");
    const std::string epoch = member(none, "authorityEpoch");
    ASSERT_FALSE(epoch.empty()) << none;
    EXPECT_EQ(none, "{\"sourceId\":\"src:bed\",\"authorityEpoch\":\"" + epoch +
                        "\",\"channels\":8,\"format\":0,\"generation\":3,\"requestId\":\"0\",\"requestedFormat\":0,"
                        "\"requestStatus\":\"none\",\"selection\":\"src:bed=3:socket-1\"}");

    EXPECT_EQ(publisher.ask("FORMATSET\tsrc:bed\t3\t1\t" + epoch), "ERR refused") << "a publisher changes nothing";
    EXPECT_EQ(client.ask("FORMATSET\tsrc:bed\t2\t1\t" + epoch), "ERR unavailable") << "an older generation";
    EXPECT_EQ(client.ask("FORMATSET\tsrc:bed\t3\t3\t" + epoch), "ERR invalid") << "5.1.4 has 10 channels";
    // The three refused calls above queued nothing, or this one would be answered with ERR busy.
    const std::string set = client.ask("FORMATSET\tsrc:bed\t3\t1\t" + epoch).value_or("");
    const std::string id = member(set, "requestId");
    ASSERT_FALSE(id.empty()) << set;
    EXPECT_NE(set.find("\"requestedFormat\":1,\"requestStatus\":\"queued\""), std::string::npos) << set;
    EXPECT_EQ(other.ask("FORMATSET\tsrc:bed\t3\t2\t" + epoch), "ERR busy");

    const std::string request = "FORMAT\t" + id + "\t1\t3\t" + epoch;
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:bed\t8\t0\t3\t0\t0\t-"), request) << "repeated until acknowledged";
    // Acknowledgements that name another request or another run of the service settle nothing; ids
    // and epochs are 64-bit and reach 19 digits or more.
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:bed\t8\t0\t3\t9223372036854775807\t2\t" + epoch), request);
    // 18446744073709551615 is the largest unsigned 64-bit value, a readable epoch that does not
    // match. The next line sends one more as the request id, which no longer fits, so the line is
    // invalid instead of naming an unknown request.
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:bed\t8\t0\t3\t" + id + "\t1\t18446744073709551615"), request);
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:bed\t8\t0\t3\t18446744073709551616\t1\t" + epoch), "ERR invalid");
    EXPECT_EQ(client.ask("FORMATSTATE\tsrc:bed\t8\t0\t3\t0\t0\t-"), "ERR refused") << "only the source's own";

    // Matching id and epoch, result 1 and format 1 at generation 4 settle the request. The record
    // takes over the new format and generation, which also moves the selection from src:bed=3 to
    // src:bed=4.
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:bed\t8\t1\t4\t" + id + "\t1\t" + epoch), "FORMAT\t0");
    const std::string applied = client.ask("FORMATGET\tsrc:bed").value_or("");
    EXPECT_NE(
        applied.find("\"format\":1,\"generation\":4,\"requestId\":\"" + id +
                     "\",\"requestedFormat\":1,\"requestStatus\":\"applied\",\"selection\":\"src:bed=4:socket-1\""),
        std::string::npos)
        << applied;
}

TEST_F(BusFormatsThreaded, TwelveChannelsHaveNoRemoteControl) {
    Client publisher(w.socket), client(w.socket);
    ASSERT_EQ(publisher.ask(publisherLine("src:atmos", labels714)), "OK");
    // A source with twelve channels can register, but its report is invalid with format 0 as well
    // as with 7.
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:atmos\t12\t0\t1\t0\t0\t-"), "ERR invalid");
    EXPECT_EQ(publisher.ask("FORMATSTATE\tsrc:atmos\t12\t7\t1\t0\t0\t-"), "ERR invalid");
    EXPECT_EQ(client.ask("FORMATGET\tsrc:atmos"), "ERR unavailable") << "no record was made";
    // Here the source itself is unknown, which has a different reply from a registered source
    // without a record.
    EXPECT_EQ(client.ask("FORMATGET\tsrc:none"), "ERR missing");
}

} // namespace
} // namespace kirvo::test
