// The read client against the real room-warden, fed with kirvo-room-feed's own uploads.

#include "WardenHarness.h"
#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "tools/RoomFeedUpload.h"
#include "wire/AnalysisWire.h"

#include <gtest/gtest.h>

#include <string>

namespace kirvo::rerovevAuthorityRead {
namespace {

/// The text of string member `name` in a flat JSON reply.
std::string member(const std::string& json, const std::string& name) {
    // The value's opening quote is part of the searched text, so a member holding a number gives
    // empty text just as a missing one does. The value ends at the next quote and must not contain
    // an escaped one.
    const std::string key = "\"" + name + "\":\"";
    const auto at = json.find(key);
    if (at == std::string::npos) return {};
    const auto begin = at + key.size();
    return json.substr(begin, json.find('"', begin) - begin);
}

// Follows one master through the warden: upload, list, PCM, loudness, heal info and reset. The
// steps build on each other, as the loudness reply supplies the session and epoch that the last
// two commands must name.
TEST(RerovevAuthorityReadRoom, ListsReadsResetsAndHealsTheMaster) {
    test::RunningWarden warden;
    ASSERT_TRUE(warden.ready) << warden.process.errorText();
    const auto& dir = warden.dir.path();

    // A master publisher, as kirvo-room-feed registers and uploads it.
    test::Client publisher(warden.socket);
    auto registration = tools::feedRegistration("src:feed", "M", "Tone", "room1", 48000.0, 2);
    registration.pop_back(); // ask() adds the newline
    ASSERT_EQ(publisher.ask(registration), "OK");
    auto sent = tools::feedSnapshot(48000.0, 2);
    // Two uploads of 4800 frames cover samples 0 to 9600. Waiting for "OK" after each one ensures
    // the warden has taken it before the reads start, and `sent` is left holding the second.
    for (std::int64_t start = 0; start < 9600; start += 4800) {
        sent.generation = 1;
        sent.requestedFrames = sent.actualFrames = 4800;
        sent.sampleStart = start;
        sent.sampleEnd = start + 4800;
        tools::feedTone(sent, -20.0, 997.0, 0);
        ASSERT_TRUE(publisher.send(tools::feedUpload({}, sent)));
        ASSERT_EQ(publisher.line(), "OK");
    }

    const auto list = readRerovevAuthority("L", 0, dir);
    EXPECT_EQ(member(list.text, "masterId"), "src:feed") << list.text;

    const RerovevRoute master{'m', "src:feed"};
    // Asking for 4800 of the 9600 frames must return the newest, so the packet spans 4800 to 9600.
    const auto pcm = readRerovevAuthority(rerovevReadCommand(master, 4800), 4800, dir);
    ASSERT_FALSE(pcm.bytes.empty());
    AnalysisSnapshot got;
    ASSERT_EQ(AnalysisWire::decodePacket(pcm.bytes.data(), pcm.bytes.size(), false, got),
              AnalysisWire::DecodeStatus::Ok);
    EXPECT_EQ(got.sampleStart, 4800);
    EXPECT_EQ(got.sampleEnd, 9600);
    EXPECT_EQ(got.samples, sent.samples); // the last upload, sample for sample

    const auto loudness = readRerovevAuthority(rerovevReadCommand(master, 0), 0, dir);
    const auto session = member(loudness.text, "sessionSerial");
    const auto epoch = member(loudness.text, "resetAuthorityEpoch");
    // With zero not allowed, a missing member, which member() returns as empty text, stops the
    // test here and not in a later command.
    ASSERT_TRUE(rerovevOrdinal(session, false) && rerovevOrdinal(epoch, false)) << loudness.text;

    const std::string uid = "kirvo:connect:shared|m|src:feed";
    const auto info =
        readRerovevAuthority(rerovevHealCommand(std::vector<PageArg>{uid, "info", session, epoch}), 0, dir);
    EXPECT_EQ(member(info.text, "sourceId"), "src:feed") << info.text;
    EXPECT_EQ(member(info.text, "sessionSerial"), session);

    // The reset is accepted only with the session and epoch just read, and it moves the epoch on,
    // which the repeat below relies on.
    const auto reset = readRerovevAuthority(rerovevResetCommand(std::vector<PageArg>{uid, session, epoch}), 0, dir);
    EXPECT_EQ(reset.text, "OK");
    // The same epoch is stale once the room was reset.
    EXPECT_NE(readRerovevAuthority(rerovevResetCommand(std::vector<PageArg>{uid, session, epoch}), 0, dir).text, "OK");
}

} // namespace
} // namespace kirvo::rerovevAuthorityRead
