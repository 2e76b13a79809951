// The master checkpoint: building it, restoring it, the "Q" export and the "I" upload.

#include <gtest/gtest.h>

#include <limits>

#include "CheckpointRooms.h"
#include "HealRoom.h"

namespace kirvo::programme_testing {
namespace {

/// The texts of an image, for comparing two images.
std::string text(const std::vector<std::uint8_t>& bytes) {
    // Each byte becomes one char, zero bytes included, so comparing two of these strings compares
    // the length and the whole content of two images.
    return std::string(bytes.begin(), bytes.end());
}

/// An "I" upload of `image` for `id`.
std::string importUpload(const std::string& id, const std::string& image) {
    // The header states the image's length in bytes and the image follows raw with no terminator,
    // because its bytes may themselves be tabs or newlines.
    return "I\t" + id + "\t" + std::to_string(image.size()) + "\n" + image;
}

/// The same upload in the 8 KiB pieces a socket delivers; the replies it drew.
std::string importInPieces(Client& client, const std::string& id, const std::string& image) {
    const std::string bytes = importUpload(id, image);
    // The replies are joined, so a caller expecting exactly "OK\n" also proves that no earlier
    // piece drew a reply of its own.
    std::string replies;
    // substr shortens the last piece: 20,000 bytes go out as 8,192, 8,192 and 3,616. If the
    // connection closes midway the rest is not sent, and the caller sees the replies up to that
    // point.
    for (std::size_t at = 0; at < bytes.size() && client.open; at += 8192)
        replies += client.send(bytes.substr(at, 8192));
    return replies;
}

// checkpoint() answers null rather than an empty image, both before a source exists and when a
// source has sent a packet without any of it being metered.
TEST(ProgrammeCheckpoint, NothingMeasuredGivesNone) {
    ProgrammeRoom room;
    EXPECT_EQ(room.programme().checkpoint(), nullptr);
    Client& master = room.publisher("src");
    // A packet that is not ready meters nothing.
    AnalysisSnapshot s = sine(0, 4800);
    // The snapshot is otherwise a full hop of sine, so the null below can only come from this
    // flag.
    s.ready = false;
    master.send(ProgrammeRoom::upload(s));
    EXPECT_EQ(room.programme().checkpoint(), nullptr);
}

// Runs the trimming through a really metered history: 6,100 hops go in, the checkpoint holds 6,000
// and counts the other 100 as evicted. The live programme keeps all its rows; only the copy in the
// checkpoint is shortened.
TEST(ProgrammeCheckpoint, WithATimelineOnlyTheNewestRowsAreKept) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Metering 6,100 hops takes half a minute when sanitized; the trimming itself is covered below.
    GTEST_SKIP();
#endif
    RerovevMasterProgramme::Limits limits = smallLimits();
    // The ingester needs room for more than 6,100 hops. If it evicted some itself, the counts
    // below would mix its evictions with those of the checkpoint.
    limits.ingester = CapacityOptions{8192, 4096, 1024, 1024, kMaxPayloadBytes};
    ReadRoom room(limits);
    room.feedHops(6100);
    RerovevMasterProgramme& p = room.programme();
    const RerovevMasterProgramme::HistoryState live = p.historyState();
    ASSERT_EQ(live.retainedHops, 6100u);

    const std::unique_ptr<Checkpoint> c = p.checkpoint();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->hasTimeline);
    EXPECT_EQ(heldHops(*c), RerovevMasterProgramme::kCheckpointHopRows);
    // 6,100 fed less the 6,000 kept leaves 100, added to whatever the live history had already
    // evicted.
    EXPECT_EQ(c->evictedHops, live.evictedHops + 100);
    // Mappings have a limit of their own, so dropping hops must not take any mapping along.
    EXPECT_EQ(heldMappings(*c), live.retainedMappings);
    // The newest rows stay: the last held hop is the newest one.
    RerovevMasterProgramme::HistoryPage newest;
    ASSERT_TRUE(p.recentHops(1, newest));
    // Rows carry ordinals relative to their segment; base plus ordinal gives the number that
    // history pages report.
    EXPECT_EQ(c->archive.back().base + c->archive.back().hops.back().ordinal, newest.rows.back().ordinal);
    const std::uint64_t oldestKept = c->archive.front().base + c->archive.front().hops.front().ordinal;

    // Restored elsewhere, a cursor below the kept rows reports the eviction.
    ReadRoom other(limits);
    other.feedHops(1);
    ASSERT_TRUE(other.programme().restore(*c, "src:a", "socket-1", "room1"));
    RerovevMasterProgramme::HistoryPage page;
    // Ordinal 10 was among the 100 trimmed rows. The request still succeeds: it flags the eviction
    // and starts the page at the oldest row that was kept, so a reader can go on from there.
    ASSERT_TRUE(other.programme().historyAfter(std::uint64_t{10}, 5, page));
    EXPECT_TRUE(page.cursorEvicted);
    ASSERT_FALSE(page.rows.empty());
    EXPECT_EQ(page.rows.front().ordinal, oldestKept);
}

// Calls persistTail directly on hand-made archives. Hops and mappings are trimmed separately, to
// 6,000 and 8,192 rows over all segments together, taking from the oldest segment first.
TEST(ProgrammeCheckpoint, TrimmingKeepsTheNewestRowsOfEveryKind) {
    // Segments of hops and mappings with consecutive ordinals, oldest first.
    const auto segment = [](std::uint64_t base, std::uint64_t hops, std::uint64_t mappings) {
        RerovevMasterProgramme::ArchivedSegment s;
        // Row ordinals restart at 0 in each segment, and only the base tells the segments apart.
        s.base = base;
        for (std::uint64_t k = 0; k < hops; ++k) s.hops.push_back(HopRow{k, {}});
        for (std::uint64_t k = 0; k < mappings; ++k) s.mappings.push_back(NormalMappingRow{k, k});
        return s;
    };
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint64_t, std::uint64_t>> rows; ///< hops and mappings per segment
        bool timeline;
        // Segments expected afterwards, in the same layout; a segment that lost all its rows is
        // absent, unless it is the last one.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> kept;
        std::uint64_t evictedHops, evictedMappings;
    };
    // In the second case 7,000 hops are 1,000 too many, all taken from the first segment. Its
    // 9,100 mappings are 908 too many: 100 empty the first segment's list and 808 come from the
    // second. In the third case the 2,500 surplus hops use up the segments of 500 and 1,000 and
    // take 1,000 more from the last.
    const std::vector<Case> cases{
        {"within the limits", {{3000, 4000}, {3000, 4192}}, true, {{3000, 4000}, {3000, 4192}}, 0, 0},
        {"the oldest goes first", {{5000, 100}, {2000, 9000}}, true, {{4000, 0}, {2000, 8192}}, 1000, 908},
        {"emptied segments go", {{500, 0}, {1000, 0}, {7000, 100}}, true, {{6000, 100}}, 2500, 0},
        {"the last segment stays", {{0, 0}}, true, {{0, 0}}, 0, 0},
        {"no timeline keeps everything", {{7000, 9000}}, false, {{7000, 9000}}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Checkpoint checkpoint;
        checkpoint.hasTimeline = c.timeline;
        std::uint64_t base = 0;
        for (const auto& [hops, mappings] : c.rows) {
            checkpoint.archive.push_back(segment(base, hops, mappings));
            // The step is larger than any segment here (9,000 rows at most), so the ordinals of
            // two segments cannot overlap.
            base += 100'000;
        }
        RerovevMasterProgramme::persistTail(checkpoint);
        ASSERT_EQ(checkpoint.archive.size(), c.kept.size());
        for (std::size_t k = 0; k < c.kept.size(); ++k) {
            const auto& s = checkpoint.archive[k];
            EXPECT_EQ(s.hops.size(), c.kept[k].first) << k;
            EXPECT_EQ(s.mappings.size(), c.kept[k].second) << k;
            // The newest rows stay.
            if (!s.hops.empty()) {
                // Segments are dropped from the front, so kept segment k is matched with the input
                // counted from the end. In the third case k = 0 maps to input 3 - 1 + 0 = 2 with
                // 7,000 hops, and its last ordinal must still be 6,999; cutting at the wrong end
                // would leave 5,999.
                EXPECT_EQ(s.hops.back().ordinal + 1, c.rows[c.rows.size() - c.kept.size() + k].first);
            }
        }
        EXPECT_EQ(checkpoint.evictedHops, c.evictedHops);
        EXPECT_EQ(checkpoint.evictedMappings, c.evictedMappings);
    }
}

// The same trimming for rows that sit in an archived segment, with the programme's fields set by
// hand instead of metering 7,000 hops.
TEST(ProgrammeCheckpoint, AnArchivedHistoryIsTrimmedAndACursorBelowItReportsTheEviction) {
    HandRoom room;
    for (std::uint64_t k = 0; k < 7000; ++k) room.segment.hops.push_back(HopRow{k, {}});
    room.install();
    RerovevMasterProgramme& p = room.programme();
    // The next free ordinal, one past the segment's last row: its base of 1,000 plus 7,000 rows.
    p.ordinalBase = 1000 + 7000;
    // checkpoint() needs a measured programme, and 700 s is what 7,000 hops of 100 ms add up to.
    p.view.measured = true;
    p.view.seconds = 700.0;
    // Without a timeline the checkpoint would keep every row and nothing would be trimmed.
    p.timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::OnDemand);
    const std::unique_ptr<Checkpoint> c = p.checkpoint();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(heldHops(*c), RerovevMasterProgramme::kCheckpointHopRows);
    EXPECT_EQ(c->evictedHops, 1000u);
    // This ordinal counts within the segment. With the base added it is row 2,000 of the history,
    // which is where the page below begins.
    EXPECT_EQ(c->archive.front().hops.front().ordinal, 1000u);

    ProgrammeRoom other;
    other.publisher("src:a");
    ASSERT_TRUE(other.programme().restore(*c, "src:a", "socket-1", "room1"));
    RerovevMasterProgramme::HistoryPage page;
    // Cursor 1,500 lies among the trimmed rows 1,000 to 1,999.
    ASSERT_TRUE(other.programme().historyAfter(std::uint64_t{1500}, 5, page));
    EXPECT_TRUE(page.cursorEvicted);
    ASSERT_FALSE(page.rows.empty());
    EXPECT_EQ(page.rows.front().ordinal, 2000u);
}

// Takes an image through a second service: restore it over a used session counter, save it again
// before any packet, then feed on from hop 40. The measurement must carry on as if it had never
// moved, while its serial is new and higher than any the second service has used.
TEST(ProgrammeCheckpoint, RestoreContinuesTheMeasurementUnderAHigherSerial) {
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    RerovevMasterProgramme& p = room.programme();
    const std::unique_ptr<Checkpoint> c = p.checkpoint();
    ASSERT_NE(c, nullptr);
    ASSERT_FALSE(c->tail.empty()); // the clock runs gave the clock history a known epoch
    const std::string image = text(imageOf(*c));
    ASSERT_FALSE(image.empty());

    // Another service whose counter ran ahead of the image's serial.
    ProgrammeRoom other;
    Client& again = other.publisher("src");
    RerovevMasterProgramme& q = other.programme();
    feedHops(again, 0, 1);
    // Each reset moves the counter on, until it is past the serial stored in the image. A restore
    // that simply took over the image's serial would then go backwards.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(again.send("X\tsrc\n"), "OK\n");
    const std::uint64_t counter = q.sessionCounter;
    ASSERT_GT(counter, c->sessionSerial);

    ASSERT_EQ(again.send("X\tsrc\n"), "OK\n");
    const std::unique_ptr<Checkpoint> fromImage = decoded(image);
    ASSERT_NE(fromImage, nullptr);
    ASSERT_TRUE(q.restore(*fromImage, "src", "socket-1", "room1"));
    // The reset just before the restore may already have taken counter + 1, so the restored
    // session has to lie beyond that.
    EXPECT_GT(q.view.sessionSerial, counter + 1);
    EXPECT_TRUE(q.restorePending);
    EXPECT_EQ(q.view.seconds, p.view.seconds);
    EXPECT_EQ(q.historyState().retainedHops, p.historyState().retainedHops);

    // Checkpointed again before any packet: no history owner, the tail comes from the held segment.
    ASSERT_EQ(q.historyOwner, nullptr);
    const std::unique_ptr<Checkpoint> second = q.checkpoint();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->tail, c->tail);
    EXPECT_EQ(second->sessionSerial, q.view.sessionSerial);
    EXPECT_EQ(heldHops(*second), heldHops(*c));
    EXPECT_TRUE(second->sampleEndKnown);
    EXPECT_EQ(second->sampleEnd, c->sampleEnd);

    // The next packet of the same seat continues the measurement under the restored serial.
    const std::uint64_t serial = q.view.sessionSerial;
    // Hop 40 starts at the sample where the image ended, so these 10 hops append 1.0 s and 10 rows
    // without a break or a new serial.
    feedHops(again, 40, 10);
    EXPECT_EQ(q.view.sessionSerial, serial);
    EXPECT_FALSE(q.restorePending);
    EXPECT_NEAR(q.view.seconds, p.view.seconds + 1.0, 1e-9);
    EXPECT_EQ(q.historyState().retainedHops, p.historyState().retainedHops + 10);
}

// The first packet after a restore is compared with the sample where the image ended. The image
// holds 40 hops and ends at sample 192,000; resuming at hop 240 leaves 200 hops of 100 ms out.
TEST(ProgrammeCheckpoint, ARestoreSaysWhetherAudioWasLostBeforeItsFirstPacket) {
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    const std::string image = text(imageOf(room.programme()));
    ASSERT_FALSE(image.empty());
    const struct {
        // First hop sent after the restore.
        std::int64_t resumeHop;
        bool incomplete;
    } cases[] = {
        {40, false}, // right where the image ended
        {240, true}, // 20 s went missing (a crash after the last save)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resumeHop);
        ProgrammeRoom other;
        Client& again = other.publisher("src");
        RerovevMasterProgramme& q = other.programme();
        const std::unique_ptr<Checkpoint> fromImage = decoded(image);
        ASSERT_NE(fromImage, nullptr);
        ASSERT_TRUE(q.restore(*fromImage, "src", "socket-1", "room1"));
        feedHops(again, c.resumeHop, 10);
        EXPECT_EQ(q.view.incomplete, c.incomplete);
        // Saved again, the restored measurement keeps what it knows about its end.
        feedHops(again, c.resumeHop + 10, 1);
        EXPECT_EQ(q.view.incomplete, c.incomplete) << "a later packet forgot the loss";
        const std::unique_ptr<Checkpoint> resaved = q.checkpoint();
        ASSERT_NE(resaved, nullptr);
        EXPECT_TRUE(resaved->sampleEndKnown);
        // The end follows the newest packet, across the lost stretch too: (40 + 11) * 4800 =
        // 244,800 in the first case and (240 + 11) * 4800 = 1,204,800 in the second.
        EXPECT_EQ(resaved->sampleEnd, (c.resumeHop + 11) * kHopFrames);
    }
}

TEST(ProgrammeCheckpoint, ADraftFinishedLaterHoldsTheProgrammeAsItWasWhenTaken) {
    // The service takes the draft under its mutex and finishes it after letting go, while packets
    // go on arriving: nothing in the draft may follow the live programme.
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    RerovevMasterProgramme& p = room.programme();
    // The reference is built in one go from the same state the draft is taken from, before more
    // packets arrive.
    const std::unique_ptr<Checkpoint> now = p.checkpoint();
    ASSERT_NE(now, nullptr);
    RerovevMasterProgramme::CheckpointDraft draft = p.checkpointDraft();
    ASSERT_NE(draft.running, nullptr); // the tail is still to be encoded
    feedHops(master, 40, 30);
    const std::unique_ptr<Checkpoint> later = RerovevMasterProgramme::finishCheckpoint(std::move(draft));
    ASSERT_NE(later, nullptr);
    EXPECT_FALSE(later->tail.empty());
    // Comparing the encoded images covers all that is saved, so a single value read late from the
    // live programme would show up here.
    EXPECT_EQ(text(imageOf(*later)), text(imageOf(*now)));
    // An empty draft, as from a programme with nothing to save, finishes to null.
    EXPECT_EQ(RerovevMasterProgramme::finishCheckpoint({}), nullptr);
}

// Tries a restore with each missing name, an unmeasured image, two unusable clock histories and an
// exhausted counter. Every refusal must come before the first change, so the programme's text dump
// is compared after each table case and its whole image at the end.
TEST(ProgrammeCheckpoint, ARefusedRestoreChangesNothing) {
    ProgrammeRoom source;
    Client& a = source.publisher("src");
    feedHops(a, 0, 20);
    const std::unique_ptr<Checkpoint> good = source.programme().checkpoint();
    ASSERT_NE(good, nullptr);

    ProgrammeRoom room;
    Client& master = room.publisher("src");
    feedHops(master, 0, 30);
    RerovevMasterProgramme& p = room.programme();
    const std::string before = text(imageOf(p));
    const std::string programmeBefore = dumpProgramme(p);
    ASSERT_FALSE(before.empty());

    Checkpoint unmeasured = *good;
    unmeasured.measured = false;
    Checkpoint badTail = *good;
    // One changed byte is enough: the tail has to be checked before any live state is replaced.
    badTail.tail.back() ^= 0xff;
    Checkpoint clockEditedWithoutTail = *good;
    // An edited clock history cannot be rebuilt without its tail. An empty tail alone is no fault:
    // ALargeImageIsAccepted restores one from an image without a clock edit.
    clockEditedWithoutTail.healClockEdited = true;
    clockEditedWithoutTail.tail.clear();
    struct Case {
        const char* name;
        const Checkpoint* checkpoint;
        const char* source;
        const char* connection;
        const char* roomId;
    };
    const std::vector<Case> cases{
        {"no source", good.get(), "", "socket-1", "room1"},
        {"no connection", good.get(), "src", "", "room1"},
        {"no room", good.get(), "src", "socket-1", ""},
        {"nothing measured", &unmeasured, "src", "socket-1", "room1"},
        {"a damaged tail", &badTail, "src", "socket-1", "room1"},
        {"a clock edit without a tail", &clockEditedWithoutTail, "src", "socket-1", "room1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(p.restore(*c.checkpoint, c.source, c.connection, c.roomId));
        EXPECT_EQ(dumpProgramme(p), programmeBefore);
    }
    const std::uint64_t counter = p.sessionCounter;
    // At the largest value no higher serial is left, and wrapping to 0 would break the rule that a
    // restore raises it. The restore has to refuse an otherwise good checkpoint.
    p.sessionCounter = std::numeric_limits<std::uint64_t>::max();
    EXPECT_FALSE(p.restore(*good, "src", "socket-1", "room1"));
    p.sessionCounter = counter;
    EXPECT_EQ(text(imageOf(p)), before);
}

// Follows a native heal through encode, decode, restore and a second checkpoint. The clock reads
// 100 to 104 s over the 40 hops, so the window 101 to 103 s crops both ends.
TEST(ProgrammeCheckpoint, AClockEditedHealRoundTrips) {
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    RerovevMasterProgramme& p = room.programme();
    ASSERT_EQ(healWhole(p, nativeWindow(101.0, 103.0)), "Ok");
    ASSERT_TRUE(p.healClockEdited);

    const std::unique_ptr<Checkpoint> c = p.checkpoint();
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->healClockEdited);
    ASSERT_TRUE(c->hasHealWindow);
    EXPECT_TRUE(c->healWindow.nativeClock);
    const std::unique_ptr<Checkpoint> back = decoded(text(imageOf(*c)));
    ASSERT_NE(back, nullptr);

    ProgrammeRoom other;
    other.publisher("src");
    RerovevMasterProgramme& q = other.programme();
    ASSERT_TRUE(q.restore(*back, "src", "socket-1", "room1"));
    EXPECT_TRUE(q.healClockEdited);
    ASSERT_NE(q.activeHeal, nullptr);
    EXPECT_TRUE(q.activeHeal->selection.healRestrictionActive());
    EXPECT_EQ(q.activeHeal->selection.healWindow(), c->healWindow);

    // Built again from the restored programme, the heal and the clock edit survive.
    const std::unique_ptr<Checkpoint> again = q.checkpoint();
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->healClockEdited);
    EXPECT_EQ(again->healWindow, c->healWindow);
    // The cropped clock history passes through the other programme byte for byte.
    EXPECT_EQ(again->tail, c->tail);
}

// A request names a source and either "-" or a serial. Malformed serials answer "ERR invalid";
// well-formed requests that match no measured master session answer "ERR unavailable".
TEST(SessionExport, RequestsAndTheirReplies) {
    ReadRoom room;
    room.feedHops(10);
    const std::string older = room.serial();
    ASSERT_EQ(room.master.send("X\tsrc:a\n"), "OK\n");
    room.feedHops(30);
    const std::string serial = room.serial();
    ASSERT_NE(serial, older);
    Client& stem = room.connect();
    // Registers a second source that is known to the service but is no master, so its refusal is
    // not that of an unknown id.
    ASSERT_EQ(stem.send("R\tsrc:s\tS\tBass\troom1\t8000\tL,R\t1\n"), "OK\n");

    struct Case {
        const char* name;
        std::vector<std::string> fields;
        const char* head; ///< null: a STATE reply
    };
    // The zeros in front leave the value equal to the current serial, so that case is refused for
    // its length alone.
    const std::vector<Case> cases{
        {"no serial", {"Q", "src:a", "-"}, nullptr},
        {"the current serial", {"Q", "src:a", serial}, nullptr},
        {"an older serial", {"Q", "src:a", older}, "ERR unavailable"},
        {"a stem's id", {"Q", "src:s", "-"}, "ERR unavailable"},
        {"eight digits", {"Q", "src:a", "0000000" + serial}, "ERR invalid"},
        {"zero", {"Q", "src:a", "0"}, "ERR invalid"},
        {"a sign", {"Q", "src:a", "+1"}, "ERR invalid"},
        {"empty", {"Q", "src:a", ""}, "ERR invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = exportReply(room, c.fields);
        EXPECT_TRUE(reply.written);
        if (c.head) {
            EXPECT_EQ(reply.head, c.head);
            continue;
        }
        ASSERT_EQ(reply.head.rfind("STATE\t", 0), 0u) << reply.head;
        // The head gives the payload's exact size, which a reader needs to find the end of the raw
        // bytes.
        EXPECT_EQ(reply.head, "STATE\t" + std::to_string(reply.payload.size()));
        const std::unique_ptr<Checkpoint> image = decoded(reply.payload);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->sourceId, "src:a");
        EXPECT_EQ(decimalText(image->sessionSerial), serial);
    }

    // Through the connection's command index as well.
    const Reply indexed = room.ask({"Q", "src:a", "-"});
    EXPECT_EQ(indexed.head.rfind("STATE\t", 0), 0u);

    // Before the master measured anything there is nothing to export.
    ReadRoom empty;
    EXPECT_EQ(exportReply(empty, {"Q", "src:a", "-"}).head, "ERR unavailable");
}

// Exports after 30 hops, meters 20 more, resets and uploads the image. The 20 later hops must be
// gone, and the serial must still rise above the one in use before the reset.
TEST(SessionExport, AnExportedImageComesBackWithXThenI) {
    ReadRoom room;
    room.feedHops(30);
    const Reply exported = exportReply(room, {"Q", "src:a", "-"});
    ASSERT_EQ(exported.head, "STATE\t" + std::to_string(exported.payload.size()));
    const double seconds = room.programme().view.seconds;
    room.feedHops(20);
    const std::uint64_t serial = room.programme().view.sessionSerial;

    ASSERT_EQ(room.master.send("X\tsrc:a\n"), "OK\n");
    // Has to be in place before the upload, as it counts decodes from here on and notes those made
    // while the service mutex is held. Decoding under the mutex would hold up the other
    // connections.
    const DecodeProbe probe(room);
    ASSERT_EQ(room.master.send(importUpload("src:a", exported.payload)), "OK\n");
    EXPECT_EQ(probe.decodes, 1);
    EXPECT_EQ(probe.underMutex, 0) << "the image was decoded under the service mutex";
    RerovevMasterProgramme& p = room.programme();
    EXPECT_GT(p.view.sessionSerial, serial);
    EXPECT_EQ(p.view.seconds, seconds);
    EXPECT_EQ(p.historyState().retainedHops, 30u);

    // An image that does not decode is refused, and the connection stays.
    std::string damaged = exported.payload;
    // The length stays the same, so the header still fits and the refusal comes from the image's
    // content.
    damaged[30] ^= 0x5a;
    EXPECT_EQ(room.master.send(importUpload("src:a", damaged)), "ERR state\n");
    EXPECT_TRUE(room.master.open);
    // A reader's connection may not upload an image (no registered source: a header error).
    Client& reader = room.connect();
    EXPECT_EQ(reader.send(importUpload("src:a", exported.payload)), "ERR header\n");
}

// Pads a real checkpoint to more than 12 MB and sends it in socket-sized pieces, well over a
// thousand of them, to show that neither the size nor the splitting loses rows.
TEST(SessionExport, ALargeImageIsAccepted) {
    ReadRoom room;
    room.feedHops(20);
    std::unique_ptr<Checkpoint> c = room.programme().checkpoint();
    ASSERT_NE(c, nullptr);
    // Without a saved timeline every held row stays in the image: grow the newest segment.
    c->hasTimeline = false;
    c->savedTimeline = {};
    auto& segment = c->archive.back();
    const HopRow last = segment.hops.back();
    const std::uint64_t extra = 100'000;
    // Copy k is moved on by k hop lengths in capture and programme time and by k in ordinal and
    // sequence, so the added rows join the last real one and each other without gaps or
    // duplicates.
    for (std::uint64_t k = 1; k <= extra; ++k) {
        HopRow row = last;
        row.ordinal += k;
        row.event.sequence += k;
        const std::int64_t step = last.event.captureEnd - last.event.captureBegin;
        row.event.captureBegin += static_cast<std::int64_t>(k) * step;
        row.event.captureEnd += static_cast<std::int64_t>(k) * step;
        row.event.programmeBegin += static_cast<std::int64_t>(k) * step;
        row.event.programmeEnd += static_cast<std::int64_t>(k) * step;
        segment.hops.push_back(row);
    }
    // The next free ordinal must stay above the last added row, or rows metered later would reuse
    // its number.
    c->ordinalBase = std::max(c->ordinalBase, segment.base + segment.hops.back().ordinal + 1);
    c->tail.clear();
    const std::string image = text(imageOf(*c));
    ASSERT_GT(image.size(), 12'000'000u);

    ASSERT_EQ(room.master.send("X\tsrc:a\n"), "OK\n");
    ASSERT_EQ(importInPieces(room.master, "src:a", image), "OK\n");
    EXPECT_EQ(room.programme().historyState().retainedHops, 20 + extra);
}

} // namespace
} // namespace kirvo::programme_testing
