// The authority socket client against a scripted authority: reply line caps by command, DATA
// payloads, and the checks made before a connection is trusted.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "unix/testing/RoomTestSupport.h"
#include "room/RerovevRoomClient.h"

namespace kirvo::test {
namespace {

using Client = RerovevRoomClient;
// Exercises the socket client one exchange at a time: a reply is scripted, ask() sends one
// command, and the result is a line with an optional payload, or nothing. To be accepted, a line
// has to fit the cap for its command and be valid UTF-8, and a DATA line has to announce a count
// that the payload meets. The connection count tells a refusal made before connecting from one
// made after reading. The permission test alters the live socket and directory, so it restores
// each mode before the next step.
constexpr std::int64_t kMax = Client::maxReplyPayloadBytes;

class RoomClientCoreAuthority : public ::testing::Test {
protected:
    TempDirectory dir;
    FakeAuthority authority{dir.path()};

    // Returns whatever Client::authority gives; only tests about the payload limit need to pass a
    // second argument.
    std::optional<Client::AuthorityReply> ask(const std::string& command, std::int64_t maxPCMBytes = kMax) {
        return Client::authority(command, dir.path(), maxPCMBytes);
    }
};

TEST_F(RoomClientCoreAuthority, ReplyLinesAreCappedByTheCommandSent) {
    struct Case {
        std::string command;
        std::size_t cap;
    };
    // The cap follows from the whole command, not just its first word. LOUDNESS allows 32,768
    // bytes for the master but 2,048 for a group, and a trailing C raises an E read from 640 to
    // 1,024.
    const Case cases[] = {
        {"L", 65'536},
        {"LOUDNESS_RADAR\tM\tmain\t1\t5", 262'144},
        {"M", 32'768},
        {"LOUDNESS\tM\tmain", 32'768},
        {"LOUDNESS\tG\tband", 2'048},
        {"RMS\tS\tdrums", 512},
        {"HEALAPPLYX", 2'048},
        {"FORMATGROUPGET\tband", 16'384},
        {"E\tsrc\t4800\tC", 1'024},
        {"E\tsrc\t4800", 640},
        {"E\tsrc\t4800\tD50\tC", 1'024},
        {"F\tband\t4800\tT", 640},
        {"F\tband\t4800\tT\tC", 1'024}, // a timed group clock read gets the clock line's cap
        {"F\tband\t4800", 128},
        {"LANPCMTIME\tlocal", 640},
        {"P\tsrc", 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The cap counts the newline: cap − 1 content bytes pass, one more fails.
        authority.setReply(std::string(c.cap - 1, 'x') + "\n");
        const auto atCap = ask(c.command);
        ASSERT_TRUE(atCap);
        EXPECT_EQ(atCap->line.size(), c.cap - 1);
        // For RMS, with a cap of 512, 511 characters and the newline pass; this reply is 513 bytes
        // and fails.
        authority.setReply(std::string(c.cap, 'x') + "\n");
        EXPECT_FALSE(ask(c.command));
    }
}

TEST_F(RoomClientCoreAuthority, DataRepliesCarryExactlyTheAnnouncedPayload) {
    struct Case {
        std::string name;
        std::string reply;
        std::int64_t max;
        std::optional<std::string> payload; ///< nothing: the call fails
    };
    // The count has to be a whole positive decimal no larger than the limit, so "1x" is not read
    // as 1. A count of 0 is a failure, not an empty payload.
    const Case cases[] = {
        {"count 12 with further fields", "DATA\t12\tP:0:1\t-\t-\nabcdefghijkl", kMax, "abcdefghijkl"},
        {"count at the limit", "DATA\t4\nwxyz", 4, "wxyz"},
        {"count one above the limit", "DATA\t5\nvwxyz", 4, std::nullopt},
        {"count 0", "DATA\t0\n", kMax, std::nullopt},
        {"negative count", "DATA\t-3\nabc", kMax, std::nullopt},
        {"count not a number", "DATA\t1x\nab", kMax, std::nullopt},
        {"empty count", "DATA\t\tmore\nab", kMax, std::nullopt},
        {"peer closes mid-payload", "DATA\t10\nabc", kMax, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        authority.setReply(c.reply);
        const auto reply = ask("S\tsrc\t4", c.max);
        ASSERT_EQ(reply.has_value(), c.payload.has_value());
        // The assertion above has already matched a missing reply to a case that expects one.
        if (!reply) continue;
        // The line keeps the fields after the count, but not the newline.
        EXPECT_EQ(reply->line, c.reply.substr(0, c.reply.find('\n')));
        ASSERT_TRUE(reply->payload);
        EXPECT_EQ(std::string(reply->payload->begin(), reply->payload->end()), *c.payload);
    }
}

TEST_F(RoomClientCoreAuthority, ErrorLinesAreRepliesAndTheCommandGoesOutWithOneNewline) {
    authority.setReply("ERR unavailable\n");
    const auto reply = ask("S\tsrc\t4");
    ASSERT_TRUE(reply);
    // An ERR line is handed on as text and not turned into a failure, so the caller can tell one
    // error from another.
    EXPECT_EQ(reply->line, "ERR unavailable");
    EXPECT_FALSE(reply->payload);
    EXPECT_EQ(authority.lines(), std::vector<std::string>{"S\tsrc\t4"});
}

TEST_F(RoomClientCoreAuthority, RefusesBeforeConnectingWhenTheCommandOrTheFilesAreNotSafe) {
    authority.setReply("{}\n");
    // The newline ends a command on the wire, so this text would reach the authority as two
    // commands.
    EXPECT_FALSE(ask("L\nX"));
    EXPECT_EQ(authority.connections(), 0);

    ::chmod(authority.socketPath().c_str(), 0666);
    // Mode 0666 lets other users write to the socket, which is enough to refuse it.
    EXPECT_FALSE(ask("L"));
    ::chmod(authority.socketPath().c_str(), 0600);

    ::chmod(dir.path().c_str(), 0750);
    // The socket is private again here; group access to its directory is refused in its own right.
    EXPECT_FALSE(ask("L"));
    ::chmod(dir.path().c_str(), 0700);

    TempDirectory other;
    // The link leads to the same directory that works at the end of this test, so the link itself
    // is the reason for refusal.
    const std::string link = other.path() + "/linked";
    std::filesystem::create_directory_symlink(dir.path(), link);
    EXPECT_FALSE(Client::authority("L", link, kMax));
    EXPECT_FALSE(Client::sharedAuthorityAvailable(link));
    EXPECT_EQ(authority.connections(), 0);

    // The control case: with both modes restored the same command connects, so the refusals above
    // came from what was changed.
    EXPECT_TRUE(ask("L"));
    EXPECT_EQ(authority.connections(), 1);
}

TEST_F(RoomClientCoreAuthority, ALineThatIsNotUtf8Fails) {
    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is an opening parenthesis and not a
    // continuation byte.
    authority.setReply("ERR \xC3\x28\n");
    EXPECT_FALSE(ask("P\tsrc"));
}

TEST_F(RoomClientCoreAuthority, TheServiceIsAvailableOnlyWhenLAnswersWithItsState) {
    authority.setReply("{\"masterId\":\"\",\"sources\":[],\"groups\":[]}\n");
    EXPECT_TRUE(Client::sharedAuthorityAvailable(dir.path()));
    // The exchange itself succeeds here, but availability needs the state object and not just any
    // answer.
    authority.setReply("ERR command\n");
    EXPECT_FALSE(Client::sharedAuthorityAvailable(dir.path()));
    // A directory with no authority in it also counts as unavailable.
    TempDirectory empty;
    EXPECT_FALSE(Client::sharedAuthorityAvailable(empty.path()));
}

} // namespace
} // namespace kirvo::test
