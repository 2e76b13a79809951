/*
 * Checks the read client in two halves: building command lines from page arguments, and exchanging
 * them with an authority over a socket. A uid is parsed into a route, the route and the remaining
 * arguments become a tab-separated command, and an empty command means that the arguments were
 * refused. The exchange tests use a scripted authority in a temporary directory and expect an
 * empty result for a reply that breaks the framing, for silence and for a directory that is not
 * private.
 */
#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "unix/testing/RoomTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace kirvo::rerovevAuthorityRead {
namespace {

const std::string kMaster = "kirvo:connect:shared|m|main";
const std::string kStem = "kirvo:connect:shared|s|stem-1";
const std::string kGroup = "kirvo:connect:shared|g|grp";

// The parameter type lets a braced list mix strings and numbers, which the case tables need to
// show that a number is refused where text is required.
std::vector<PageArg> args(std::initializer_list<PageArg> list) {
    return list;
}

// "no route" differs from the empty command, so a case expecting a refusal passes only if the uid
// was valid and the history builder itself refused. The first argument must be a string, as
// std::get throws otherwise.
std::string history(const std::vector<PageArg>& a) {
    const auto route = rerovevRoute(std::get<std::string>(a.front()));
    return route ? rerovevHistoryCommand(*route, a) : "no route";
}

// The kind is one of s, m and g, and the id has 1 to 128 characters: 128 pass, 129 and none do
// not. Blanks and tabs are refused; a tab inside an id would split a field of the command line.
TEST(RerovevAuthorityRead, RoutesTakeOnlyTheSharedFormWithAPlainId) {
    EXPECT_EQ(rerovevRoute(kStem), (RerovevRoute{'s', "stem-1"}));
    EXPECT_EQ(rerovevRoute("kirvo:connect:shared|m|a:b.c_d-E9"), (RerovevRoute{'m', "a:b.c_d-E9"}));
    EXPECT_EQ(rerovevRoute("kirvo:connect:shared|g|" + std::string(128, 'x')),
              (RerovevRoute{'g', std::string(128, 'x')}));
    for (const std::string& uid : std::vector<std::string>{"kirvo:connect:shared|x|stem-1", "kirvo:connect:shared|s|",
                                                           "kirvo:connect:shared|s|a b", "kirvo:connect:shared|s|a\tb",
                                                           "kirvo:connect:shared|ss|a", "kirvo:connect:lan|s|a",
                                                           "kirvo:connect:shared|s|" + std::string(129, 'x'), ""})
        EXPECT_FALSE(rerovevRoute(uid)) << uid;
}

TEST(RerovevAuthorityRead, OrdinalsAreCanonical64BitDecimals) {
    struct Case {
        const char* text;
        bool allowZero, ok;
    };
    // 18446744073709551615 is the largest 64-bit value, and one more is refused, not wrapped. A
    // number has a single spelling, so leading zeros, signs and blanks fail, and allowZero decides
    // only about "0".
    for (const auto& c : {Case{"0", true, true}, Case{"0", false, false}, Case{"1", false, true},
                          Case{"007", true, false}, Case{"18446744073709551615", false, true},
                          Case{"18446744073709551616", false, false}, Case{"100000000000000000000", true, false},
                          Case{"", true, false}, Case{"+1", true, false}, Case{"1 ", true, false}})
        EXPECT_EQ(rerovevOrdinal(c.text, c.allowZero), c.ok) << c.text << " " << c.allowZero;
}

TEST(RerovevAuthorityRead, ReadCommandsByRouteKind) {
    const RerovevRoute stem{'s', "stem-1"}, master{'m', "main"}, group{'g', "grp"};
    // Zero frames ask for loudness, any other count here for PCM. The kind is encoded differently
    // by command: a stem's loudness line has no letter, a master's PCM line carries M at its end,
    // and a group has a verb of its own.
    EXPECT_EQ(rerovevReadCommand(stem, 0), "LOUDNESS\tstem-1");
    EXPECT_EQ(rerovevReadCommand(master, 0), "LOUDNESS\tM\tmain");
    EXPECT_EQ(rerovevReadCommand(group, 0), "LOUDNESS\tG\tgrp");
    EXPECT_EQ(rerovevReadCommand(stem, 16384), "S\tstem-1\t16384");
    EXPECT_EQ(rerovevReadCommand(master, 4096), "S\tmain\t4096\tM");
    EXPECT_EQ(rerovevReadCommand(group, 1), "G\tgrp\t1");
    EXPECT_EQ(rerovevPlainRmsCommand(stem), "RMS\tS\tstem-1");
}

TEST(RerovevAuthorityRead, HistoryCommandsCheckEveryField) {
    struct Case {
        std::vector<PageArg> args;
        std::string command; // empty: refused
    };
    // The number of arguments and the last word choose the command: three give a distribution,
    // four a radar, five a timeline or archive read and six a view. In a radar "10" is accepted
    // but left out of the line, "1" is appended and "5" is refused. Timeline counts run from 1 to
    // 1024, index counts to 128. A view's end must lie above its start by at most 600: 10 to 610
    // passes, 10 to 610.5 does not. Its bounds are checked as numbers but sent as typed, so
    // "-1.5e1" stays as it is.
    const Case cases[] = {
        {args({kMaster, "5", "distribution"}), "D\tM\tmain\t5"},
        {args({kStem, "5", "distribution"}), "D\tS\tstem-1\t5"},
        {args({kStem, "05", "distribution"}), ""},
        {args({kGroup, "5", "-", "1"}), "LOUDNESS_RADAR\tG\tgrp\t5\t-\t1"},
        {args({kStem, "5", "42", "10"}), "LOUDNESS_RADAR\tS\tstem-1\t5\t42"},
        {args({kStem, "5", "42", "5"}), ""},
        {args({kMaster, "5", "-", "1"}), ""},
        {args({kStem, "5", "-", "1024", "timeline"}), "W\tS\tstem-1\t5\t-\t1024"},
        {args({kMaster, "5", "9", "1", "timeline-10"}), "W10\tM\tmain\t5\t9\t1"},
        {args({kStem, "5", "-", "1025", "timeline"}), ""},
        {args({kStem, "5", "-", "01", "timeline"}), ""},
        {args({kStem, "5", "-", "0", "timeline"}), ""},
        {args({kMaster, "5", "-", "128", "timeline-archive-index"}), "W10I\tM\tmain\t5\t-\t128"},
        {args({kMaster, "5", "0", "129", "timeline-archive-index"}), ""},
        {args({kStem, "5", "-", "10", "timeline-archive-index"}), ""},
        {args({kMaster, "5", "0", "10", "timeline-archive:live"}), "W10A\tM\tmain\t5\tlive\t0\t10"},
        {args({kMaster, "5", "-", "1024", "timeline-archive:0"}), "W10A\tM\tmain\t5\t0\t-\t1024"},
        {args({kMaster, "5", "-", "10", "timeline-archive:x"}), ""},
        {args({kMaster, "5", "007", "10", "timeline-archive:live"}), ""},
        {args({kMaster, "5", "-", "10", "timeline-archive:"}), ""},
        {args({kMaster, "5", "3", "10", "610", "DAW"}), "W10V\tM\tmain\t5\t3\tDAW\t10\t610"},
        {args({kMaster, "5", "3", "-1.5e1", "+5", "TC-ALL"}), "W10V\tM\tmain\t5\t3\tTC\t-1.5e1\t+5\tALL"},
        {args({kMaster, "5", "3", "10", "610.5", "DAW"}), ""},
        {args({kMaster, "5", "3", "10", "10", "DAW"}), ""},
        {args({kMaster, "5", "3", "10", "1e400", "DAW"}), ""},
        {args({kMaster, "5", "3", "10", "11", "UTC"}), ""},
        {args({kMaster, "5", "0", "10", "11", "TC"}), ""},
        {args({kStem, "5", "3", "10", "11", "TC"}), ""},
        {args({kMaster, "5", 3.0, "10", "11", "TC"}), ""},
        {args({kMaster, "5", "x"}), ""},
    };
    for (const auto& c : cases) {
        // Spells out the arguments for the failure message, since a refused case has an empty
        // command that would not identify it.
        std::string shown;
        for (const auto& a : c.args)
            shown += (std::holds_alternative<std::string>(a) ? std::get<std::string>(a) : "<number>") + " ";
        EXPECT_EQ(history(c.args), c.command) << shown;
    }
}

TEST(RerovevAuthorityRead, ResetAndHealCommandsRefuseWhatRoomWardenWouldNot) {
    EXPECT_EQ(rerovevResetCommand(args({kGroup, "1", "18446744073709551615"})), "XR\tG\tgrp\t1\t18446744073709551615");
    // A zero or padded session, an epoch of 21 digits, a missing argument, a number in place of
    // text and an unknown route kind are refused.
    for (const auto& a :
         {args({kMaster, "0", "1"}), args({kMaster, "007", "1"}), args({kMaster, "1", std::string(21, '1')}),
          args({kMaster, "1"}), args({kMaster, 1.0, "1"}), args({"kirvo:connect:shared|x|a", "1", "1"})})
        EXPECT_EQ(rerovevResetCommand(a), "");

    struct Case {
        std::vector<PageArg> args;
        std::string command;
    };
    // Healing takes masters only, and the session and epoch must not be zero. An optional trailing
    // "C" may appear once and nothing else may take its place. In an apply, the pair "0" and "0"
    // passes only with that "C". The descriptor must end in ":-", hold no blank or tab and have at
    // most 96 characters: 94 digits plus the ending pass, 95 do not.
    const Case heals[] = {
        {args({kMaster, "info", "4", "9"}), "HEALINFO\tM\tmain\t4\t9"},
        {args({kMaster, "info", "4", "9", "C"}), "HEALINFO\tM\tmain\t4\t9\tC"},
        {args({kMaster, "info", "4", "9", "D"}), ""},
        {args({kStem, "info", "4", "9"}), ""},
        {args({kMaster, "info", "0", "9"}), ""},
        {args({kMaster, "clear", "4", "9", "2", "3"}), "HEALCLEAR\tM\tmain\t4\t9\t2\t3"},
        {args({kMaster, "clear", "4", "9", "2", "0"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", "30:0:0:-", "3"}),
         "HEALAPPLY\tM\tmain\t4\t9\t2\t7\t0\t480\t30:0:0:-\t3"},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "0", "30:0:0:-", "3"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "0", "30:0:0:-", "3", "C"}),
         "HEALAPPLY\tM\tmain\t4\t9\t2\t7\t0\t0\t30:0:0:-\t3\tC"},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", "30:0:0:0", "3"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", "30:0\t0:-", "3"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", ":-", "3"}),
         "HEALAPPLY\tM\tmain\t4\t9\t2\t7\t0\t480\t:-\t3"},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", std::string(95, '1') + ":-", "3"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", std::string(94, '1') + ":-", "3"}),
         "HEALAPPLY\tM\tmain\t4\t9\t2\t7\t0\t480\t" + std::string(94, '1') + ":-\t3"},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", "30:0:0: 3600:-", "3"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "480", "30:0:0:-", "3", "D"}), ""},
        {args({kMaster, "apply", "4", "9", "2", "7", "0", "0", "30:0:0:-", "3", "C", "C"}), ""},
        {args({kMaster, "info", "01", "9"}), ""},
        {args({kMaster, "info", "4", "0"}), ""},
        {args({kMaster, "clear", "4", "9", "2"}), ""},
        {args({kMaster, "mend", "4", "9"}), ""},
    };
    for (const auto& c : heals) EXPECT_EQ(rerovevHealCommand(c.args), c.command) << c.command;
}

TEST(RerovevAuthorityRead, OnlyAHealApplyWaitsLong) {
    // The whole verb is compared, so neither a longer word starting with HEALAPPLY nor the same
    // word as a later field gets the 15 s.
    EXPECT_EQ(rerovevTimeoutMs("HEALAPPLY\tM\tmain\t4"), 15000);
    for (const char* command : {"HEALINFO\tM\tmain\t4\t9", "HEALAPPLYX\tM", "S\tHEALAPPLY\t1", "L"})
        EXPECT_EQ(rerovevTimeoutMs(command), 300) << command;
}

// ---- the exchange, against a scripted authority ----

struct Exchange {
    std::string command;
    // Zero for a text command; otherwise the requested frame count, which also bounds the accepted
    // body.
    int frames;
    std::string reply;
    std::string text;      // expected text
    std::size_t bytes = 0; // expected body size of a PCM read
};

TEST(RerovevAuthorityRead, RepliesAreFramedStrictly) {
    test::TempDirectory dir;
    test::FakeAuthority authority(dir.path());
    const std::string pcm67(67, 'p');
    // The limits depend on the command. Line replies lose their newline and are bounded: 512
    // characters pass for RMS and 513 do not, and a master's loudness may have 32767 where a
    // stem's is refused at 2048. A PCM body needs at least 67 bytes and at most 64 per frame plus
    // 611, which is 675 for one frame. Counted text is taken by its length, so "DATA\t4" keeps the
    // newline after "[1]" as its fourth byte. A header with a blank, lower case or a padded number
    // is refused.
    const Exchange cases[] = {
        {"L", 0, "{\"sources\":[]}\n", "{\"sources\":[]}"},
        {"LOUDNESS\tM\tmain", 0, "ERR unavailable\n", "ERR unavailable"}, // text commands keep the line
        {"RMS\tS\ta", 0, std::string(512, 'r') + "\n", std::string(512, 'r')},
        {"RMS\tS\ta", 0, std::string(513, 'r') + "\n", ""},
        {"LOUDNESS\tS\tstem-1", 0, std::string(2048, 'x') + "\n", ""},
        {"LOUDNESS\tM\tmain", 0, std::string(32767, 'x') + "\n", std::string(32767, 'x')},
        {"LOUDNESS\tM\tmain", 0, std::string(32768, 'x') + "\n", ""},
        {"L", 0, "{}", ""}, // no newline before the end
        {"S\tmain\t1\tM", 1, "DATA\t67\n" + pcm67, "", 67},
        {"S\tmain\t1\tM", 1, "DATA\t675\n" + std::string(675, 'p'), "", 675},
        {"S\tmain\t1\tM", 1, "DATA\t676\n" + std::string(676, 'p'), ""}, // above 1 × 64 + 611
        {"S\tmain\t1\tM", 1, "DATA\t66\n" + std::string(66, 'p'), ""},
        {"S\tmain\t1\tM", 1, "DATA\t100\n" + pcm67, ""}, // short body
        {"S\tmain\t1\tM", 1, "DATA\t067 \n" + pcm67, ""},
        {"S\tmain\t1\tM", 1, "DATA 67\n" + pcm67, ""},
        {"S\tmain\t1\tM", 1, "data\t67\n" + pcm67, ""},
        {"S\tmain\t1\tM", 1, "ERR x\n", ""},
        {"D\tM\tmain\t5", 0, "DATA\t2\n{}", "{}"},
        {"D\tM\tmain\t5", 0, "DATA\t16385\n" + std::string(16385, ' '), ""},
        {"D\tM\tmain\t5", 0, "DATA\t1\n{", ""},
        {"D\tM\tmain\t5", 0, "{}\n", ""},
        {"W10\tS\tstem-1\t5\t-\t10", 0, "DATA\t1100001\n", ""},
        {"W10V\tM\tmain\t5\t3\tTC\t1\t2", 0, "DATA\t4\n[1]\n", "[1]\n"},
    };
    for (const auto& c : cases) {
        authority.setReply(c.reply);
        const auto read = readRerovevAuthority(c.command, c.frames, dir.path());
        EXPECT_EQ(read.text, c.text) << c.command << " / " << c.reply.substr(0, 40);
        EXPECT_EQ(read.bytes.size(), c.bytes) << c.command << " / " << c.reply.substr(0, 40);
        // The command arrived as given even where the result is empty, so that result comes from
        // the reply and not from a failed connection.
        EXPECT_EQ(authority.lines().back(), c.command);
    }
}

TEST(RerovevAuthorityRead, ASilentAuthorityTimesOut) {
    test::TempDirectory dir;
    test::FakeAuthority authority(dir.path());
    authority.setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    const auto read = readRerovevAuthority("L", 0, dir.path());
    EXPECT_TRUE(read.text.empty() && read.bytes.empty());
    // The receive time-out is 0.3 s; a missing one would block until the fake is destroyed.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // A connection was made, so the empty result comes from waiting and not from a refused
    // directory.
    EXPECT_EQ(authority.connections(), 1);
}

TEST(RerovevAuthorityRead, UnsafeDirectoriesAreNeverConnected) {
    test::TempDirectory dir;
    test::FakeAuthority authority(dir.path());
    authority.setReply("OK\n");
    // This first read shows that the directory works and makes the one connection counted below.
    // Opening the mode to others must then stop the client before it connects.
    ASSERT_EQ(readRerovevAuthority("L", 0, dir.path()).text, "OK");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    EXPECT_EQ(readRerovevAuthority("L", 0, dir.path()).text, "");
    EXPECT_EQ(readRerovevAuthority("L", 0, dir.path() + "/missing").text, "");
    EXPECT_EQ(authority.connections(), 1);
    // The private mode is restored so that the deep directory, itself private, can fail only
    // because of its path length.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    // A socket path above 103 bytes is refused before any connect.
    const std::string deep = dir.path() + "/" + std::string(100, 'd');
    ASSERT_EQ(::mkdir(deep.c_str(), 0700), 0);
    EXPECT_EQ(readRerovevAuthority("L", 0, deep).text, "");
    // The user id in the name gives each user a directory of their own under the shared /tmp.
    EXPECT_EQ(rerovevPrivateDirectory(), "/tmp/kirvo-connect-" + std::to_string(::getuid()));
}

} // namespace
} // namespace kirvo::rerovevAuthorityRead
