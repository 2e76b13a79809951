// A connection's documents and the claimant, without sockets: scripts of reads and removals on
// numbered connections, and the calls the host would get.

#include "receiver/ExternalOverlayViewCommand.h"
#include "receiver/OverlayClaimant.h"
#include "receiver/OverlayLineGrammar.h"
#include "tests/receiver/ReceiverLines.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kirvo::overlay {
namespace {

namespace L = lines;

// One step of a script: connection k (ordinal k + 1) reads bytes, or goes away.
struct Step {
    int connection;
    std::string bytes;
    // When set, bytes is ignored and the connection is removed instead of read from.
    bool remove = false;
};

Step closes(int connection) {
    return {connection, {}, true};
}

// Runs steps on `connections` fresh connections; the log holds "display …", "display none",
// "mode ORDINAL MODE" and "drop K" in the order they happened.
std::vector<std::string> run(int connections, const std::vector<Step>& steps) {
    // Declared before the claimant because both callbacks append to it by reference, so it has to
    // outlive them.
    std::vector<std::string> log;
    OverlayClaimant claimant(
        [&](std::optional<ExternalOverlayDisplay> d) {
            log.push_back(d ? "display " + L::describe(*d) : "display none");
        },
        [&](std::uint64_t ordinal, ExternalOverlayFrameMode mode) {
            log.push_back("mode " + std::to_string(ordinal) + " " + std::string(rawValue(mode)));
        });
    // All connections are added before the first step and in index order, which is what ties
    // connection k to ordinal k + 1, even for one that stays silent at first.
    for (int k = 0; k < connections; ++k) claimant.add(k, std::nullopt);
    for (const Step& step : steps) {
        // received returns false when the connection must go. It has already handed the claim on
        // by then, so the successor's display is logged before the drop, and the script needs no
        // closes step for it.
        if (step.remove)
            claimant.remove(step.connection);
        else if (!claimant.received(step.connection, step.bytes))
            log.push_back("drop " + std::to_string(step.connection));
    }
    return log;
}

struct Case {
    const char* name;
    int connections;
    std::vector<Step> steps;
    std::vector<std::string> log;
};

// A log entry "display 1@3 frame=1" means ordinal 1 at epoch 3 holding frame 1. Lines default to
// epoch 3, while a scene carries none, so a scene alone shows as epoch 0. However many lines a
// read holds, it yields at most one display, and a read that changes nothing yields no entry.
TEST(OverlayClientRules, AcceptanceAndClaimantTable) {
    const std::string manual = "FRAME\t1\tmanual\n", follow = "FRAME\t1\tfollow\n";
    // In the second case the history of epoch 5 arrives while the client is at 3. Moving to 5
    // drops the frame, the view command and the spectrum but keeps the scene; the history is then
    // stored, and the last frame, still of epoch 3, is skipped. In the case of the absent display,
    // the same jump leaves connection 0 with a history only, which is not displayable. It still
    // holds the claim, so connection 1 stays silent and no "display none" is logged.
    const Case cases[] = {
        // Acceptance on one connection.
        {"an older frame sequence is skipped even with a newer epoch",
         1,
         {{0, L::frame(9)}, {0, L::frame(5, "5")}},
         {"display 1@3 frame=9"}},
        {"a newer epoch keeps only the scene; a frame of the old epoch is then skipped",
         1,
         {{0, L::scene(1) + L::frame(1) + L::view("resetRtaMax", "3", "1") + L::spectrum("1") + L::history("1", "5") +
                  L::frame(2, "3")}},
         {"display 1@5 scene=1 history=1"}},
        {"a view command of epoch 0 is taken before any epoch",
         1,
         {{0, L::scene(1) + L::view("resetRtaMax", "0", "1")}},
         {"display 1@0 scene=1 resetRtaMax=1"}},
        {"a history backfill before any history is skipped",
         1,
         {{0, L::frame(1) + L::historyBase(1) + L::history("1")}},
         {"display 1@3 frame=1 history=1"}},
        {"a history backfill of another step is skipped",
         1,
         {{0, L::frame(1) + L::history("1") + L::historyBase(1, "3", 2400)}},
         {"display 1@3 frame=1 history=1"}},
        {"a matching history backfill is stored; a new generation drops it",
         1,
         {{0, L::frame(1) + L::history("1") + L::historyBase(1)}, {0, L::history("2", "3", "7")}},
         {"display 1@3 frame=1 history=1 historyBackfill=1", "display 1@3 frame=1 history=2"}},
        {"a transport backfill may come first; the first live line clears it",
         1,
         {{0, L::frame(1) + L::transportBase(1)}, {0, L::transport("1")}},
         {"display 1@3 frame=1 transportBackfill=1", "display 1@3 frame=1 transport=1"}},
        {"a transport backfill of another generation than the live one is skipped",
         1,
         {{0, L::frame(1) + L::transport("1") + L::transportBase(1, "3", "9")}},
         {"display 1@3 frame=1 transport=1"}},
        {"a spectrum before any scene is skipped", 1, {{0, L::frame(1) + L::spectrum("1")}}, {"display 1@3 frame=1"}},
        {"only spectra bound to the scene revision are taken",
         1,
         {{0, L::scene(12) + L::spectrum("1", "12") + L::spectrum("2", "11")}},
         {"display 1@3 scene=12 spectrum=1"}},
        {"a new scene clears the analysis documents and keeps the rest",
         1,
         {{0, L::frame(1) + L::scene(1) + L::history("1") + L::spectrum("1") + L::view("resetRtaMax", "3", "1")},
          {0, L::scene(2)}},
         {"display 1@3 frame=1 scene=1 history=1 spectrum=1 resetRtaMax=1",
          "display 1@3 frame=1 scene=2 history=1 resetRtaMax=1"}},
        {"spectrum serials must rise; a newer epoch takes a lower one",
         1,
         {{0, L::scene(1) + L::spectrum("3") + L::spectrum("3") + L::spectrum("2")},
          {0, L::spectrum("3")},
          {0, L::spectrum("2", "1", "5")}},
         {"display 1@3 scene=1 spectrum=3", "display 1@5 scene=1 spectrum=2"}},
        {"a meter view must carry the newest clear serial",
         1,
         {{0, L::scene(1) + L::meter(1, "0")},
          {0, L::view("clearMeterReadings", "3", "4")},
          {0, L::meter(2, "3")},
          {0, L::meter(3, "4")}},
         {"display 1@3 scene=1 meterView=1", "display 1@3 scene=1 clearMeterReadings=4",
          "display 1@3 scene=1 meterView=3 clearMeterReadings=4"}},
        {"a view command clears its document once; a serial not newer is skipped",
         1,
         {{0, L::scene(1) + L::correlation("1") + L::view("resetCorrelationHistory", "3", "2")},
          {0, L::view("resetCorrelationHistory", "3", "2") + L::correlation("2") +
                  L::view("resetCorrelationHistory", "3", "1")}},
         {"display 1@3 scene=1 resetCorrelationHistory=2",
          "display 1@3 scene=1 correlation=2 resetCorrelationHistory=2"}},
        // The claimant.
        {"succession goes to the earliest displayable connection, then to nothing",
         3,
         {{0, L::frame(1)}, {2, L::scene(1)}, closes(0), closes(2)},
         {"display 1@3 frame=1", "display 3@0 scene=1", "display none"}},
        {"a second connection reaches the host only once the first is gone",
         2,
         {{0, L::frame(1)}, {1, L::frame(1)}, {1, L::frame(2)}, closes(1), closes(0)},
         {"display 1@3 frame=1", "display none"}},
        {"a second connection takes over with its newest documents",
         2,
         {{0, L::frame(1)}, {1, L::frame(1)}, {1, L::frame(2)}, closes(0)},
         {"display 1@3 frame=1", "display 2@3 frame=2"}},
        {"the claimant stays while its display is absent",
         2,
         {{0, L::frame(1)}, {1, L::frame(1)}, {0, L::history("1", "5")}, {1, L::frame(2)}},
         {"display 1@3 frame=1"}},
        {"a dropped claimant hands over",
         2,
         {{0, L::frame(1)}, {1, L::scene(1)}, {0, "nonsense\n"}},
         {"display 1@3 frame=1", "display 2@0 scene=1", "drop 0"}},
        {"the last FRAME of a read follows the display that made the claimant",
         1,
         {{0, L::frame(1) + manual + follow}},
         {"display 1@3 frame=1", "mode 1 follow"}},
        {"FRAME lines of a non-claimant are not remembered",
         2,
         {{0, L::frame(1)}, {1, L::frame(1) + manual}, closes(0), {1, L::frame(2)}},
         {"display 1@3 frame=1", "display 2@3 frame=1", "display 2@3 frame=2"}},
        {"a claimant's FRAME needs no document in its read",
         1,
         {{0, L::frame(1)}, {0, follow + "FRAME\t1\tFollow\n"}},
         {"display 1@3 frame=1", "mode 1 follow"}},
    };
    // The whole log is compared, so an extra or reordered call to the host fails just as a missing
    // one does.
    for (const Case& c : cases) EXPECT_EQ(run(c.connections, c.steps), c.log) << c.name;
}

// advance refuses an older epoch, accepts the current one without touching anything, and on a
// newer one drops the documents tied to the old epoch. The frame sets the client to 5 here, so 3
// fails, 5 keeps the frame and 7 clears it while the scene survives.
TEST(OverlayClientRules, EpochGate) {
    ExternalOverlayClient client(1, 42);
    ASSERT_FALSE(client.receive(L::scene(1) + L::frame(1, "5")).drop);
    EXPECT_FALSE(client.advance(3));
    EXPECT_TRUE(client.advance(5));
    EXPECT_TRUE(client.display()->frame);
    EXPECT_TRUE(client.advance(7));
    const auto d = client.display();
    // Stops the test here if the display is gone, since the checks below dereference it.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->epoch, 7u);
    EXPECT_EQ(d->peerPID, 42);
    EXPECT_FALSE(d->frame);
    EXPECT_TRUE(d->scene);
}

// Displays hold shared pointers to documents, so taking one is cheap and a later read must replace
// a document instead of editing it in place. Otherwise a display already handed to the host would
// change under it.
TEST(OverlayClientRules, DisplaySharesDocuments) {
    ExternalOverlayClient client(1, std::nullopt);
    ASSERT_FALSE(client.receive(L::frame(1) + L::history("1")).drop);
    const auto first = client.display();
    ASSERT_FALSE(client.receive(L::frame(2)).drop);
    const auto second = client.display();
    EXPECT_EQ(first->history.get(), second->history.get()); // the same stored history, not a copy
    EXPECT_NE(first->frame.get(), second->frame.get());
    EXPECT_EQ(first->frame->publicationSequence(), 1u); // a display handed out never changes
}

// Framing and the line grammars.
TEST(OverlayClientLines, FramingTable) {
    const std::string frame = L::frame(1);
    // The frame line grown to size bytes by white space inside its object (none may follow it).
    const auto padded = [&](std::size_t size) {
        return "{" + std::string(size + 1 - frame.size(), ' ') + frame.substr(1, frame.size() - 2);
    };
    struct LineCase {
        const char* name;
        std::vector<std::string> reads;
        // Whether any of the reads asked for the connection to be dropped.
        bool dropped;
        // Whether a frame is on display after the last read; it is not looked at when the
        // connection was dropped.
        bool shown;
    };
    // Bad lines fall into two groups. Those that are merely out of date or not understood, such as
    // a FRAME line of another version, a VIEW line of another epoch or an older scene, are
    // skipped, and the frame still shows. Malformed VIEW lines, chunks and documents end the
    // connection. The 8192-byte limit applies to bytes still waiting for a line feed; a longer
    // line that arrives complete passes it and is refused by the decoder.
    const LineCase cases[] = {
        {"a line split over reads", {frame.substr(0, 10), frame.substr(10, 100), frame.substr(110)}, false, true},
        {"8192 unterminated bytes wait for their line feed", {padded(8192), "\n"}, false, true},
        {"8193 unterminated bytes drop", {padded(8193)}, true, false},
        {"a complete line longer than 8192 bytes goes to its decoder", {padded(8193) + "\n"}, true, false},
        {"the empty line is a frame that fails", {"\n"}, true, false},
        {"a FRAME line with a carriage return is skipped", {"FRAME\t1\tmanual\r\n", frame}, false, true},
        {"a FRAME line of version 2 is skipped", {"FRAME\t2\tmanual\n", frame}, false, true},
        {"a VIEW serial with a leading zero drops", {frame, L::view("resetRtaMax", "3", "01")}, true, false},
        {"a VIEW line of another epoch is skipped", {frame, L::view("resetRtaMax", "7", "1")}, false, true},
        {"a VIEW line of an unknown action drops", {frame, L::view("resetEverything", "3", "1")}, true, false},
        {"a VIEW line with a seventh field drops", {frame, "VIEW\t1\tresetRtaMax\t3\t1\tmain\tmore\n"}, true, false},
        {"a stale chunk is skipped", {L::scene(2), L::scene(1), frame}, false, true},
        {"a chunk index that does not fit drops",
         {fixtures::chunkLine("SCENE", "1", "1", "1", "e30=") + "\n"},
         true,
         false},
        {"an undecodable history drops", {"HISTORY\t1\t{}\n"}, true, false},
    };
    for (const LineCase& c : cases) {
        ExternalOverlayClient client(1, std::nullopt);
        bool dropped = false;
        // The short circuit stops feeding a client once it has asked to be dropped.
        for (const auto& bytes : c.reads) dropped = dropped || client.receive(bytes).drop;
        EXPECT_EQ(dropped, c.dropped) << c.name;
        if (!dropped) {
            EXPECT_EQ(client.display() && client.display()->frame, c.shown) << c.name;
            // A skipped VIEW line must leave nothing behind, not even the serial of its action.
            EXPECT_EQ(client.display() ? client.display()->viewActions.size() : 0u, 0u) << c.name;
        }
    }
}

// The line, without its line feed, has to match byte for byte: nothing is trimmed, case counts,
// and the version is compared as text, so "01" is not "1".
TEST(OverlayClientLines, FrameModeGrammar) {
    EXPECT_EQ(frameLineMode("FRAME\t1\tmanual"), ExternalOverlayFrameMode::manual);
    EXPECT_EQ(frameLineMode("FRAME\t1\tlocked"), ExternalOverlayFrameMode::locked);
    EXPECT_EQ(frameLineMode("FRAME\t1\tfollow"), ExternalOverlayFrameMode::follow);
    for (const char* bad : {"FRAME\t1\tmanual\r", "FRAME\t1\tManual", "FRAME\t1\t", "FRAME\t01\tmanual",
                            "FRAME\t1\tmanual\t", "FRAME\t1\tfollow "})
        EXPECT_FALSE(frameLineMode(bad)) << bad;
}

TEST(OverlayClientLines, ViewGrammarAndCommands) {
    // The serial is the largest 64-bit unsigned value, 2^64 - 1. The first bad line below is one
    // higher and must be refused, not wrapped to 0.
    const auto parsed = parseViewLine("VIEW\t1\tresetRtaMax\t3\t18446744073709551615\tm\xFF");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->serial, 18446744073709551615ull);
    EXPECT_EQ(parsed->view, "m\xEF\xBF\xBD"); // the invalid byte read as U+FFFD
    // In order: a serial that overflows, a serial of 0, a space before the digits, an empty view,
    // another version and a missing view field.
    for (const char* bad : {"VIEW\t1\tresetRtaMax\t3\t18446744073709551616\tm", "VIEW\t1\tresetRtaMax\t3\t0\tm",
                            "VIEW\t1\tresetRtaMax\t3\t 1\tm", "VIEW\t1\tresetRtaMax\t3\t1\t",
                            "VIEW\t2\tresetRtaMax\t3\t1\tm", "VIEW\t1\tresetRtaMax\t3\t1"})
        EXPECT_FALSE(parseViewLine(bad)) << bad;
    // 64 bytes after replacement: 21 invalid bytes become 63, one more byte makes 64; two more, 65.
    EXPECT_TRUE(parseViewLine("VIEW\t1\tresetRtaMax\t3\t1\t" + std::string(21, '\xFF') + "a"));
    // Only 23 bytes arrive in this field, but 21 * 3 + 2 = 65 after replacement, so the limit has
    // to be checked on the repaired text and not on the raw bytes.
    EXPECT_FALSE(parseViewLine("VIEW\t1\tresetRtaMax\t3\t1\t" + std::string(21, '\xFF') + "ab"));

    // The serial travels as a JSON string because many JSON readers turn numbers into doubles,
    // which are exact only up to 2^53. Decoding is as strict as the line grammar about leading
    // zeros and empty views.
    const ExternalOverlayViewCommand command{"12", "spectrum"};
    EXPECT_EQ(command.encode(), R"({"serial":"12","view":"spectrum"})");
    EXPECT_EQ(ExternalOverlayViewCommand::decode(command.encode()), command);
    EXPECT_FALSE(ExternalOverlayViewCommand::decode(R"({"serial":"012","view":"spectrum"})"));
    EXPECT_FALSE(ExternalOverlayViewCommand::decode(R"({"serial":"12","view":""})"));
}

} // namespace
} // namespace kirvo::overlay
