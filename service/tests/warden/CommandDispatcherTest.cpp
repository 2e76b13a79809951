// The control words as a client sees them: exact replies, registration rules, permissions of
// publisher connections, resets and their guards. Runs the dispatcher in-process on a fake clock.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "warden/CommandDispatcher.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"
#include "WardenHarness.h"

namespace kirvo::test {
namespace {

std::int64_t fakeNow = 0;
// Time moves when a test changes fakeNow, in nanoseconds, so seconds of silence need no waiting.
std::int64_t fakeClock() {
    return fakeNow;
}

// A programme side whose master identity and meters the test sets, and which counts what the
// dispatcher asked of it.
struct FakeServices : ProgrammeServices {
    // Tests fill this in the order source id, serial, generation, resettable.
    MasterIdentity master;
    std::string meterId;
    std::uint64_t meterSerial = 0;
    int masterResets = 0;
    int recoveredDiscards = 0;
    std::vector<std::string> meterResetRooms;

    MasterIdentity masterIdentity(const RoomState&) const override { return master; }
    bool availableMeterSerial(RoomState&, const std::string& id, bool, std::uint64_t& serial) override {
        // The fake knows one meter. For another id it leaves the serial unwritten and returns
        // false, which the dispatcher turns into ERR unavailable.
        if (id != meterId) return false;
        serial = meterSerial;
        return true;
    }
    void resetRoom(RoomState&, const std::string&) override { ++masterResets; }
    void discardRecovered(RoomState&) override { ++recoveredDiscards; }
    void markMetersForReset(RoomState&, const std::string& room) override { meterResetRooms.push_back(room); }
    // Two different texts, so a reply shows which form the dispatcher asked for.
    std::string healInfoJson(RoomState&, bool native) override { return native ? "{\"native\"}\n" : "{\"info\"}\n"; }
};

class Dispatcher : public ::testing::Test {
protected:
    Dispatcher() : state(5, 41, 100, 200), dispatcher(state, services) {
        // fakeNow is shared by the tests of this file and one of them moves it, so the fixture
        // sets it back to the same start.
        fakeNow = 1'000'000'000;
        state.clock = &fakeClock;
    }

    /** One command on a connection; `registered` is that connection's registered source id. */
    std::string run(const std::string& line, const std::string& connection = "socket-1") {
        return dispatcher.command(fields(line), connection, registered[connection]);
    }
    static std::string registration(const std::string& word, const std::string& id, const std::string& role,
                                    const std::string& room = "room1", const std::string& active = "1",
                                    const std::string& labels = "L,R", const std::string& rate = "48000",
                                    const std::string& stem = "Drums") {
        // On the wire the stem name follows the role, although it is the last parameter here.
        return word + "\t" + id + "\t" + role + "\t" + stem + "\t" + room + "\t" + rate + "\t" + labels + "\t" + active;
    }

    FakeServices services;
    RoomState state;
    CommandDispatcher dispatcher;
    std::map<std::string, std::string> registered;
};

TEST_F(Dispatcher, RepliesOfAnEmptyRoom) {
    // The epoch is the seed 41 plus one, as text. Scoped commands have to repeat it, so the XR row
    // that sends 41 is turned away although its form is right.
    const std::string epoch = state.resetAuthorityEpoch;
    EXPECT_EQ(epoch, "42");
    const struct {
        // Values are judged before the source is looked up: XR on M with serial 0 is invalid, with
        // serial 1 and a foreign epoch unavailable, and src:a exists in neither case. A wrong
        // number of fields is a command error, as for L with an extra field.
        std::string line, reply;
    } cases[] = {
        {"", "ERR command\n"},
        {"L", "{\"masterId\":\"\",\"sources\":[],\"groups\":[]}\n"},
        {"L\tx", "ERR command\n"},
        {"C", "CAP\ttransport,timecode,position,clock-runs\n"},
        {"C\tx", "ERR command\n"},
        {"l", "ERR command\n"},
        {"P\tsrc:a", "ERR missing\n"},
        {"T\tsrc:a", "ERR missing\n"},
        {"N\tsrc:a", "ERR missing\n"},
        {"N\tsrc:a\tpause", "ERR missing\n"},
        {"X\tsrc:a", "ERR missing\n"},
        {"H", "ERR missing\n"},
        {"D", "ERR missing\n"},
        {"M", "ERR unavailable\n"},
        {"LOUDNESS\tsrc:a", "ERR unavailable\n"},
        {"LOUDNESS\tG\tstem-key-x", "ERR unavailable\n"},
        {"LOUDNESS\tM\tsrc:a", "ERR unavailable\n"},
        {"LOUDNESS\tS\tsrc:a", "ERR command\n"},
        {"LOUDNESS_RADAR\tS\tsrc:a\t1\t-", "ERR unavailable\n"},
        {"RMS\tS\tsrc:a", "ERR unavailable\n"},
        {"RMS\tQ\tsrc:a", "ERR command\n"},
        {"XR\tM\tsrc:a\t0\t" + epoch, "ERR invalid\n"},
        {"XR\tQ\tsrc:a\t1\t" + epoch, "ERR invalid\n"},
        {"XR\tM\tsrc:a\t1\t41", "ERR unavailable\n"},
        {"XR\tS\tsrc:a\t1\t" + epoch, "ERR unavailable\n"},
        {"XR\tM\tsrc:a\t1", "ERR command\n"},
        {"HEALINFO\tM\tsrc:a\t1\t" + epoch + "\tX", "ERR command\n"},
        {"HEALINFO\tS\tsrc:a\t1\t" + epoch, "ERR invalid\n"},
        {"HEALINFO\tM\tsrc:a\t0\t" + epoch, "ERR invalid\n"},
        {"HEALINFO\tM\tsrc:a\t1\t" + epoch, "ERR unavailable\n"},
        {"HEALINFO\tM\tsrc:a\t1\t" + epoch + "\tC", "ERR unavailable\n"},
        {"HEALCLEAR\tM\tsrc:a\t1\t" + epoch + "\t0\t1", "ERR invalid\n"},
        {"HEALCLEAR\tM\tsrc:a\t1\t" + epoch + "\t1\t1", "ERR unavailable\n"},
        {"U\tsrc:a\tM\tDrums\troom1\t48000\tL,R\t1", "ERR refused\n"},
        {"R\tsrc:a\tM\tDrums\troom1\t48000\tL,R", "ERR command\n"},
        {"FORMATGET\tsrc:a", "ERR missing\n"},
        {"FORMATSTATE\tsrc:a\t2\t0\t1\t0\t0\t-", "ERR missing\n"},
        {"FORMATGROUPGET", "ERR invalid\n"},
    };
    // The rows share one dispatcher and one connection. None of them registers a source, so the
    // room stays empty from row to row.
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << "line: " << c.line;
}

TEST_F(Dispatcher, MalformedAndRefusedRegistrations) {
    std::string seventeen = "a", eighteen;
    // The loop adds a1 to a16 to the first a, 17 labels in all, and z makes 18. The replies
    // differ: 18 labels are invalid, 17 are refused.
    for (int i = 1; i < 17; ++i) seventeen += ",a" + std::to_string(i);
    eighteen = seventeen + ",z";
    const struct {
        std::string line, reply;
    } cases[] = {
        {registration("R", "src:a", "m"), "ERR invalid\n"},
        {registration("R", "src:a", "M", "room1", "2"), "ERR invalid\n"},
        {registration("R", "src:a", "M", "room1", "1", "L,R", "48000x"), "ERR invalid\n"},
        {registration("R", "src:a", "M", "room1", "1", "L,R", ""), "ERR invalid\n"},
        {registration("R", "src:a", "M", "room1", "1", eighteen), "ERR invalid\n"},
        {registration("R", "src:a", "M", "room1", "1", seventeen), "ERR refused\n"},
        {registration("R", "src:a", "M", "room1", "1", "L,L"), "ERR refused\n"},
        {registration("R", "src a", "M"), "ERR refused\n"},
        {registration("R", "src:a", "M", "room1", "1", "L,R", "7999.9"), "ERR refused\n"},
    };
    // Invalid answers text that does not parse, such as the rate 48000x. Refused answers readable
    // values that break a rule, such as the rate 7999.9 or a label used twice.
    for (const auto& c : cases) EXPECT_EQ(run(c.line), c.reply) << "line: " << c.line;
    EXPECT_EQ(run("L"), "{\"masterId\":\"\",\"sources\":[],\"groups\":[]}\n");
}

TEST_F(Dispatcher, AConnectionIsBoundToTheOnePublisherItRegistered) {
    EXPECT_EQ(run(registration("R", "src:a", "M")), "OK\n");
    EXPECT_EQ(run(registration("R", "src:b", "M")), "ERR refused\n") << "a second R, even for another id";
    EXPECT_EQ(run(registration("U", "src:b", "M")), "ERR refused\n");
    EXPECT_EQ(run(registration("R", "src:a", "S"), "socket-2"), "ERR refused\n") << "id taken";
    // An update may make the bound source inactive. It stays registered, so the heartbeat that
    // follows is accepted, but it loses the master role.
    EXPECT_EQ(run(registration("U", "src:a", "M", "room1", "0")), "OK\n");
    EXPECT_EQ(run("H"), "OK\n");
    EXPECT_EQ(run("H", "socket-2"), "ERR missing\n");
    EXPECT_EQ(run("P\tsrc:a"), "ROLE\tsrc:a\tS\t0\n") << "inactive: no longer the master";
    // D removes the source and frees the connection, so a second D finds nothing, and src:b,
    // refused above on this connection, can register and become master.
    EXPECT_EQ(run("D"), "OK\n");
    EXPECT_EQ(run("D"), "ERR missing\n");
    EXPECT_EQ(run(registration("R", "src:b", "M")), "OK\n") << "after D the connection may register again";
    EXPECT_EQ(run("P\tsrc:b"), "ROLE\tsrc:b\tM\t0\n");
}

TEST_F(Dispatcher, ASilentPublisherIsGoneBeforeItsOwnHeartbeat) {
    ASSERT_EQ(run(registration("R", "src:a", "M")), "OK\n");
    // Silence is counted from the last heartbeat. The first H comes after exactly 3,000,000,000 ns
    // and starts the count again, so the second, 3,000,000,001 ns later, is one nanosecond too
    // late.
    fakeNow += 3'000'000'000;
    EXPECT_EQ(run("H"), "OK\n") << "exactly 3 s of silence survives";
    fakeNow += 3'000'000'001;
    EXPECT_EQ(run("H"), "ERR missing\n");
    EXPECT_EQ(run("D"), "ERR missing\n");
    // Unlike after D, this connection can neither register nor update again once its source has
    // timed out. The id itself is free for another connection.
    EXPECT_EQ(run(registration("R", "src:a", "M")), "ERR refused\n");
    EXPECT_EQ(run(registration("U", "src:a", "M")), "ERR refused\n");
    EXPECT_EQ(run(registration("R", "src:a", "M"), "socket-2"), "OK\n") << "a new connection can register";
}

TEST_F(Dispatcher, ListingShowsSourcesInAttachOrderAndTheirGroup) {
    // The ids attach as m, b, a, c, so a listing sorted by id would not match. The inactive src:a
    // has quotes in its stem name, which must come out escaped.
    ASSERT_EQ(run(registration("R", "src:m", "M", "room1", "1", "L,R", "44100"), "socket-1"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:b", "S", "room1", "1", "C"), "socket-2"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:a", "S", "room1", "0", "C", "48000", "Vox \"1\""), "socket-3"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:c", "S", "room1", "1", "C"), "socket-4"), "OK\n");
    // Group ids are read from the authority instead of being written out, and the two groups are
    // told apart by name so that their order does not matter.
    const auto groups = state.authority.groups();
    ASSERT_EQ(groups.size(), 2u);
    const auto& drums = groups[0].name == "Drums" ? groups[0] : groups[1];
    const auto& vox = groups[0].name == "Drums" ? groups[1] : groups[0];
    // Stems that agree in name, room, rate and labels share a group, as src:b and src:c do. The
    // master has none, so its groupId is empty although its stem name is Drums too.
    const std::string expected =
        "{\"masterId\":\"src:m\",\"sources\":["
        "{\"id\":\"src:m\",\"active\":true,\"preferredRole\":\"Master\",\"effectiveRole\":\"Master\",\"standby\":false,"
        "\"roomId\":\"room1\",\"stemName\":\"Drums\",\"sampleRate\":44100.000000,\"labels\":[\"L\",\"R\"],\"groupId\":"
        "\"\"},"
        "{\"id\":\"src:b\",\"active\":true,\"preferredRole\":\"Stem\",\"effectiveRole\":\"Stem\",\"standby\":false,"
        "\"roomId\":\"room1\",\"stemName\":\"Drums\",\"sampleRate\":48000.000000,\"labels\":[\"C\"],\"groupId\":\"" +
        drums.id +
        "\"},"
        "{\"id\":\"src:a\",\"active\":false,\"preferredRole\":\"Stem\",\"effectiveRole\":\"Stem\",\"standby\":false,"
        "\"roomId\":\"room1\",\"stemName\":\"Vox "
        "\\\"1\\\"\",\"sampleRate\":48000.000000,\"labels\":[\"C\"],\"groupId\":\"" +
        vox.id +
        "\"},"
        "{\"id\":\"src:c\",\"active\":true,\"preferredRole\":\"Stem\",\"effectiveRole\":\"Stem\",\"standby\":false,"
        "\"roomId\":\"room1\",\"stemName\":\"Drums\",\"sampleRate\":48000.000000,\"labels\":[\"C\"],\"groupId\":\"" +
        drums.id + "\"}],\"groups\":[";
    // The reply must list the groups in the order the authority returns them. The function escaped
    // supplies the quotes around the name, so none are added here.
    std::string groupsText;
    for (const auto& g : groups) {
        if (!groupsText.empty()) groupsText += ",";
        groupsText += "{\"id\":\"" + g.id + "\",\"roomId\":\"room1\",\"name\":" + escaped(g.name) +
                      ",\"sampleRate\":48000.000000,\"labels\":[\"C\"],\"memberIds\":" + array(g.memberIds) +
                      ",\"onlineIds\":" + array(g.onlineIds) + ",\"generation\":" + std::to_string(g.generation) + "}";
    }
    EXPECT_EQ(run("L"), expected + groupsText + "]}\n");
    EXPECT_EQ(array(drums.memberIds), "[\"src:b\",\"src:c\"]");
    // The inactive src:a still has its group but does not count as online.
    EXPECT_EQ(array(vox.onlineIds), "[]");
}

TEST_F(Dispatcher, TransportSyncModeAndItsPermissions) {
    ASSERT_EQ(run(registration("R", "src:m", "M"), "socket-1"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:s", "S"), "socket-2"), "OK\n");
    // A room starts in pause. socket-9 has registered nothing, which makes it a reader.
    EXPECT_EQ(run("N\tsrc:s", "socket-9"), "SYNC\tpause\n");
    EXPECT_EQ(run("N\tsrc:s\tcontinuous", "socket-9"), "OK\n") << "readers may set any room";
    EXPECT_EQ(run("N\tsrc:m", "socket-9"), "SYNC\tcontinuous\n") << "the mode belongs to the room";
    // Publishers may do less than readers: the stem is refused even for itself, and the master is
    // refused when it names the stem, though both are in the same room.
    EXPECT_EQ(run("N\tsrc:s\tpause-reset", "socket-2"), "ERR refused\n") << "a stem may not set its room";
    EXPECT_EQ(run("N\tsrc:s\tpause-reset", "socket-1"), "ERR refused\n") << "the master names only itself";
    EXPECT_EQ(run("N\tsrc:m\tpause-reset", "socket-1"), "OK\n");
    // Mode words are matched exactly, capitals included. The read that follows shows that the
    // invalid word left pause-reset in place.
    EXPECT_EQ(run("N\tsrc:m\tPause", "socket-9"), "ERR invalid\n");
    EXPECT_EQ(run("N\tsrc:s", "socket-9"), "SYNC\tpause-reset\n");
}

TEST_F(Dispatcher, RoomResetCountsPerRoomAndOnlyTheMasterResetsItsOwn) {
    ASSERT_EQ(run(registration("R", "src:m", "M"), "socket-1"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:s", "S"), "socket-2"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:o", "S", "room2"), "socket-3"), "OK\n");
    EXPECT_EQ(run("T\tsrc:s", "socket-9"), "RESET\t0\n");
    EXPECT_EQ(run("X\tsrc:s", "socket-2"), "ERR refused\n");
    // One reset comes from the master naming itself, the next from a reader naming the stem. Both
    // fall on room1, so its count becomes 2 while room2 stays at 0.
    EXPECT_EQ(run("X\tsrc:m", "socket-1"), "OK\n");
    EXPECT_EQ(run("X\tsrc:s", "socket-9"), "OK\n");
    EXPECT_EQ(run("T\tsrc:m", "socket-9"), "RESET\t2\n");
    EXPECT_EQ(run("T\tsrc:o", "socket-9"), "RESET\t0\n");
    // Two and not three, because the refused X from the stem never reached the services.
    EXPECT_EQ(services.masterResets, 2);
    EXPECT_EQ(services.meterResetRooms, (std::vector<std::string>{"room1", "room1"}));
    EXPECT_EQ(services.recoveredDiscards, 0) << "a plain reset keeps the recovery";
}

TEST_F(Dispatcher, ScopedResetChecksIdentityAndDropsTheRecoveryOfTheMastersRoom) {
    TempDir dir;
    state.recoveryPath = dir.file("master-recovery.bin");
    const std::string epoch = state.resetAuthorityEpoch;
    ASSERT_EQ(run(registration("R", "src:m", "M"), "socket-1"), "OK\n");
    ASSERT_EQ(run(registration("R", "src:s", "S"), "socket-2"), "OK\n");
    // Serial 5, generation 3, not yet resettable. A caller has to repeat the serial it saw, so a
    // late command cannot reset a newer measurement.
    services.master = {"src:m", 5, 3, false};
    services.meterId = "src:s";
    services.meterSerial = 9;
    // The file has to exist before the reset, or its absence afterwards would prove nothing. The
    // temporary stream closes at the end of the statement.
    std::ofstream(state.recoveryPath) << "x";

    // Serial and epoch both match, so the refusal comes from the connection alone: socket-2
    // publishes src:s.
    EXPECT_EQ(run("XR\tS\tsrc:s\t9\t" + epoch, "socket-2"), "ERR refused\n") << "not from a publisher";
    EXPECT_EQ(run("XR\tM\tsrc:m\t5\t" + epoch, "socket-9"), "ERR unavailable\n") << "not measured yet";
    services.master.resettable = true;
    EXPECT_EQ(run("XR\tM\tsrc:m\t4\t" + epoch, "socket-9"), "ERR unavailable\n") << "stale serial";
    EXPECT_EQ(run("XR\tS\tsrc:s\t8\t" + epoch, "socket-9"), "ERR unavailable\n") << "stale meter serial";
    // src:s is in room1 with the master src:m, so resetting the stem's meter also removes the
    // master's recovery file and calls discardRecovered once.
    EXPECT_EQ(run("XR\tS\tsrc:s\t9\t" + epoch, "socket-9"), "OK\n");
    struct stat st {};
    EXPECT_NE(::stat(state.recoveryPath.c_str(), &st), 0) << "the recovery of the master's room is dropped";
    EXPECT_EQ(services.recoveredDiscards, 1);
    EXPECT_EQ(run("XR\tM\tsrc:m\t5\t" + epoch, "socket-9"), "OK\n") << "an absent recovery file is no error";
    // Scoped resets feed the same room count as X. Two went through, and the four that were turned
    // away added nothing.
    EXPECT_EQ(run("T\tsrc:m", "socket-9"), "RESET\t2\n");
}

TEST_F(Dispatcher, HealInformationNeedsTheLiveMasterIdentity) {
    const std::string epoch = state.resetAuthorityEpoch;
    ASSERT_EQ(run(registration("R", "src:m", "M"), "socket-1"), "OK\n");
    services.master = {"src:m", 5, 3, true};
    EXPECT_EQ(run("HEALINFO\tM\tsrc:m\t5\t" + epoch, "socket-9"), "{\"info\"}\n");
    // The trailing C asks for the native form.
    EXPECT_EQ(run("HEALINFO\tM\tsrc:m\t5\t" + epoch + "\tC", "socket-9"), "{\"native\"}\n");
    EXPECT_EQ(run("HEALINFO\tM\tsrc:m\t6\t" + epoch, "socket-9"), "ERR unavailable\n");
    // Called directly because run has no parameter for the scope. The master is in room1, so a
    // scope of room2 hides it although serial and epoch match, and a scope of room1 gets the text.
    EXPECT_EQ(dispatcher.command(fields("HEALINFO\tM\tsrc:m\t5\t" + epoch), "socket-9", registered["x"], "room2"),
              "ERR unavailable\n")
        << "a LAN scope of another room";
    EXPECT_EQ(dispatcher.command(fields("HEALINFO\tM\tsrc:m\t5\t" + epoch), "socket-9", registered["x"], "room1"),
              "{\"info\"}\n");
    EXPECT_EQ(run("HEALCLEAR\tM\tsrc:m\t5\t" + epoch + "\t3\t1", "socket-1"), "ERR refused\n");
    // Serial 5 matches, but generation 2 is not the current 3. The line before names generation 3
    // and is refused because socket-1 is a publisher.
    EXPECT_EQ(run("HEALCLEAR\tM\tsrc:m\t5\t" + epoch + "\t2\t1", "socket-9"), "ERR unavailable\n") << "generation";
}

} // namespace
} // namespace kirvo::test
