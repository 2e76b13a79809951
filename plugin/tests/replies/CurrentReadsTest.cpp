/*
 * Checks how a worker's result becomes the JSON reply to a read of current data. Each test pairs a
 * slot, which records what the reader asked for and the state it was pinned to, with a result that
 * agrees with it, then changes one field and expects a certain status word. A result is accepted
 * only if its generation, selection and clock fit the slot. Key counts are checked as well,
 * because refusals and successes have different shapes.
 */
#include "logic/replies/CurrentReads.h"

#include <gtest/gtest.h>

namespace kirvo {
namespace {

using plugin::ProgrammeTimelineReadSlot;

// The values a result has to match are generation 1 and selection revision 6 from the key, the pin
// of 6, and clock epoch 9. The answer builders below repeat them.
ProgrammeTimelineReadSlot slotOf(std::uint32_t kind) {
    ProgrammeTimelineReadSlot slot;
    slot.kind = kind;
    slot.requestId = "4";
    slot.prefixKey = {2, "plugin:reads", 3, 1, 40, 6};
    slot.selectionPin = 6;
    slot.clockEpoch = 9;
    return slot;
}

// Agrees with slotOf() throughout and leaves the worker status at its default, so a test that
// changes one field knows which check refused it.
owner::OwnedResult statisticsAnswer() {
    owner::OwnedResult r;
    r.type = owner::kCommandHistoryStatistics;
    r.kind = owner::kKindHistoryStatistics;
    r.selectionRevision = 6;
    r.clockEpochKnown = 9;
    r.statisticsStatus = 0;
    r.statistics = std::make_unique<owner::HistoryStatisticsResult>();
    r.statistics->producerGeneration = 1;
    return r;
}

owner::OwnedResult plainRmsAnswer() {
    owner::OwnedResult r;
    r.type = owner::kCommandPlainRms;
    r.kind = owner::kKindPlainRms;
    r.selectionRevision = 6;
    r.clockEpochKnown = 9;
    // The reading carries an epoch of its own besides clockEpochKnown, and both are 9 to match the
    // slot.
    r.plainRmsStatus = 0;
    r.plainRms = {9, 12, 57600, -20.5f, true};
    r.plainRmsGeneration = 1;
    return r;
}

// Dereferences the lookup unchecked, so it is only for replies that have a string "status".
std::string word(const JsonValue& reply) {
    return *reply.findString("status");
}

TEST(CurrentStatistics, WorkerStatusesSubStatusesAndAcceptance) {
    const ProgrammeTimelineReadSlot slot = slotOf(plugin::kReadCurrentHistoryStatistics);
    const std::pair<std::int32_t, const char*> statuses[] = {{owner::kResultCancelled, "cancelled"},
                                                             {owner::kResultClosed, "closed"},
                                                             {owner::kResultFaulted, "faulted"},
                                                             {owner::kResultStale, "stale"}};
    // The rest of the result is still acceptable, so the worker status alone decides the word,
    // ahead of the payload.
    for (const auto& [code, expected] : statuses) {
        owner::OwnedResult r = statisticsAnswer();
        r.status = code;
        EXPECT_EQ(word(programmeCurrentHistoryStatisticsPublishLocked_(slot, r)), expected);
    }
    owner::OwnedResult other = statisticsAnswer();
    // A generation other than the slot's means the clock cannot be vouched for, whereas a
    // selection revision of 7 against the pin of 6 makes the answer merely stale.
    other.statistics->producerGeneration = 2;
    EXPECT_EQ(word(programmeCurrentHistoryStatisticsPublishLocked_(slot, other)), "unattested-clock");
    owner::OwnedResult moved = statisticsAnswer();
    moved.selectionRevision = 7;
    EXPECT_EQ(word(programmeCurrentHistoryStatisticsPublishLocked_(slot, moved)), "stale");

    owner::OwnedResult epoch = statisticsAnswer();
    epoch.statisticsStatus = owner::statistics_status::kStaleClockEpoch;
    // The reply reports the epoch the worker knows, 10, and not the 9 the slot asked for. This
    // refusal has 14 keys, two more than the plain refusal of the same kind.
    epoch.clockEpochKnown = 10;
    const JsonValue refused = programmeCurrentHistoryStatisticsPublishLocked_(slot, epoch);
    EXPECT_EQ(word(refused), "stale-clock-epoch");
    EXPECT_EQ(*refused.findString("clockEpochUsed"), "10");
    EXPECT_EQ(refused.object()->size(), 14u);

    const JsonValue ok = programmeCurrentHistoryStatisticsPublishLocked_(slot, statisticsAnswer());
    ASSERT_EQ(word(ok), "ok");
    // Pins the order of the keys too: this one must be the fifteenth.
    EXPECT_EQ(ok.object()->at(14).key, "clockEpochUsed");
    EXPECT_NE(ok.find("rawStatistics"), nullptr);
}

TEST(CurrentPlainRms, NineteenKeysOnSuccessAndTheReadingsEpochAttested) {
    const ProgrammeTimelineReadSlot slot = slotOf(plugin::kReadCurrentPlainRms);
    const JsonValue ok = programmeCurrentPlainRmsPublishLocked_(slot, plainRmsAnswer());
    ASSERT_EQ(word(ok), "ok") << ok.toJson();
    EXPECT_EQ(ok.object()->size(), 19u);
    // clockEpochKnown still says 9 here, so it is the epoch inside the reading that is checked.
    // The generation is checked separately below.
    owner::OwnedResult otherEpoch = plainRmsAnswer();
    otherEpoch.plainRms.epoch = 8;
    EXPECT_EQ(word(programmeCurrentPlainRmsPublishLocked_(slot, otherEpoch)), "unattested-clock");
    owner::OwnedResult otherGeneration = plainRmsAnswer();
    otherGeneration.plainRmsGeneration = 2;
    EXPECT_EQ(word(programmeCurrentPlainRmsPublishLocked_(slot, otherGeneration)), "unattested-clock");
}

// Despite the names, the plain clock read is answered by the edited radar command; the edited and
// source clock reads have stream radar commands of their own.
TEST(CurrentClock, RadarsAreAcceptedOnlyWhenAttested) {
    ProgrammeTimelineReadSlot slot = slotOf(plugin::kReadCurrentClock);
    slot.revolution = 60;
    owner::OwnedResult r;
    r.type = owner::kCommandEditedRadar;
    r.kind = owner::kKindEditedRadar;
    r.selectionRevision = 6;
    r.clockEpochKnown = 9;
    r.radarStatus = 0;
    r.radar = std::make_unique<owner::ClockRadarResult>();
    r.radar->newestAttested = true;
    // Only cell 1 is filled. The others keep their initial minus infinity, which JSON cannot
    // express as a number, so they are written as null with counts of 0.
    r.radar->radar.cells[1].observed = r.radar->radar.cells[1].expected = 1;
    r.radar->radar.cells[1].value = -23.0;
    // Capture positions may be negative, and they are written as strings with the sign kept.
    r.radar->newestCaptureEnd = -480;
    const JsonValue ok = programmeCurrentClockPublishLocked_(slot, r);
    ASSERT_EQ(word(ok), "ok");
    const auto& cells = *ok.find("cells")->array();
    ASSERT_EQ(cells.size(), 600u);
    EXPECT_EQ(cells[0].toJson(), R"({"value":null,"observed":0,"expected":0})"); // minus infinity
    EXPECT_EQ(cells[1].toJson(), R"({"value":-23,"observed":1,"expected":1})");
    EXPECT_EQ(*ok.findString("captureEnd"), "-480");
    r.radar->newestAttested = false;
    EXPECT_EQ(word(programmeCurrentClockPublishLocked_(slot, r)), "unattested-clock");
    // newestAttested is still false at this point, so the radar's own status is judged before
    // attestation. An empty radar is reported as empty, not as unattested.
    r.radarStatus = owner::radar_status::kEmpty;
    EXPECT_EQ(word(programmeCurrentClockPublishLocked_(slot, r)), "empty-clock");
}

// The base of the edit must equal the slot's selection revision, 6. Both 0 and 7 are refused, so a
// later base is no better than an earlier one. Cells of this clock have an extra count of
// interpolated values.
TEST(CurrentClock, AnEditedRadarNeedsAnEditOfThisSelection) {
    ProgrammeTimelineReadSlot slot = slotOf(plugin::kReadCurrentEditedClock);
    slot.revolution = 60;
    const auto answer = [](std::uint64_t editBase) {
        owner::OwnedResult r;
        r.type = owner::kCommandEditedStreamRadar;
        r.kind = owner::kKindEditedStreamRadar;
        r.selectionRevision = 6;
        r.clockEpochKnown = 9;
        r.editedRadarStatus = 0;
        r.editedRadar = std::make_unique<owner::EditedClockRadarResult>();
        r.editedRadar->producerGeneration = 1;
        r.editedRadar->editBase = editBase;
        return r;
    };
    EXPECT_EQ(word(programmeCurrentEditedClockPublishLocked_(slot, answer(6))), "ok");
    EXPECT_EQ(word(programmeCurrentEditedClockPublishLocked_(slot, answer(0))), "unattested-clock");
    EXPECT_EQ(word(programmeCurrentEditedClockPublishLocked_(slot, answer(7))), "unattested-clock");
    EXPECT_EQ(programmeCurrentEditedClockPublishLocked_(slot, answer(6)).find("cells")->array()->front().toJson(),
              R"({"value":null,"observed":0,"interpolated":0,"expected":0})");

    ProgrammeTimelineReadSlot source = slotOf(plugin::kReadCurrentSourceClock);
    owner::OwnedResult edited;
    edited.type = owner::kCommandSourceStreamRadar;
    edited.kind = owner::kKindSourceStreamRadar;
    edited.selectionRevision = 6;
    // No radar is attached to this result, so the status must be turned into its word before any
    // payload is read.
    edited.sourceRadarStatus = owner::source_status::kEditedAvailable;
    EXPECT_EQ(word(programmeCurrentSourceClockPublishLocked_(source, edited)), "edited-clock-available");
}

TEST(CurrentClockRefusals, CarryTheRadarWindowOnlyForTheClockKinds) {
    // The two other kinds have 12 keys. The plain and source clocks add three to that, and the
    // edited clock adds four.
    const std::pair<std::uint32_t, std::size_t> sizes[] = {{plugin::kReadCurrentClock, 15},
                                                           {plugin::kReadCurrentEditedClock, 16},
                                                           {plugin::kReadCurrentSourceClock, 15},
                                                           {plugin::kReadCurrentHistoryStatistics, 12},
                                                           {plugin::kReadCurrentPlainRms, 12}};
    for (const auto& [kind, size] : sizes)
        EXPECT_EQ(currentClockErrorReply(slotOf(kind), "busy").object()->size(), size) << kind;
    EXPECT_EQ(*sharedReadErrorReply(slotOf(plugin::kReadEndpointsPage), "timeout").findString("reason"), "");
}

} // namespace
} // namespace kirvo
