#include "GoldenText.h"

#include "logic/replies/CurrentReads.h"

#include <gtest/gtest.h>

#include <limits>

namespace kirvo {
namespace {

using plugin::ProgrammeTimelineReadSlot;

ProgrammeTimelineReadSlot slotOf(std::uint32_t kind) {
    ProgrammeTimelineReadSlot slot;
    slot.kind = kind;
    slot.requestId = "4";
    slot.prefixKey = {2, "plugin:reads", 3, 1, 40, 6};
    slot.selectionPin = 6;
    slot.clockEpoch = 9;
    return slot;
}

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
    r.plainRmsStatus = 0;
    r.plainRms = {9, 12, 57600, -20.5f, true};
    r.plainRmsGeneration = 1;
    return r;
}

std::string word(const JsonValue& reply) {
    return *reply.findString("status");
}

TEST(CurrentStatistics, WorkerStatusesSubStatusesAndAcceptance) {
    const ProgrammeTimelineReadSlot slot = slotOf(plugin::kReadCurrentHistoryStatistics);
    const std::pair<std::int32_t, const char*> statuses[] = {{owner::kResultCancelled, "cancelled"},
                                                             {owner::kResultClosed, "closed"},
                                                             {owner::kResultFaulted, "faulted"},
                                                             {owner::kResultStale, "stale"}};
    for (const auto& [code, expected] : statuses) {
        owner::OwnedResult r = statisticsAnswer();
        r.status = code;
        EXPECT_EQ(word(programmeCurrentHistoryStatisticsPublishLocked_(slot, r)), expected);
    }
    owner::OwnedResult other = statisticsAnswer();
    other.statistics->producerGeneration = 2;
    EXPECT_EQ(word(programmeCurrentHistoryStatisticsPublishLocked_(slot, other)), "unattested-clock");
    owner::OwnedResult moved = statisticsAnswer();
    moved.selectionRevision = 7;
    EXPECT_EQ(word(programmeCurrentHistoryStatisticsPublishLocked_(slot, moved)), "stale");

    owner::OwnedResult epoch = statisticsAnswer();
    epoch.statisticsStatus = owner::statistics_status::kStaleClockEpoch;
    epoch.clockEpochKnown = 10;
    const JsonValue refused = programmeCurrentHistoryStatisticsPublishLocked_(slot, epoch);
    EXPECT_EQ(word(refused), "stale-clock-epoch");
    EXPECT_EQ(*refused.findString("clockEpochUsed"), "10");
    EXPECT_EQ(refused.object()->size(), 14u);

    const JsonValue ok = programmeCurrentHistoryStatisticsPublishLocked_(slot, statisticsAnswer());
    ASSERT_EQ(word(ok), "ok");
    EXPECT_EQ(ok.object()->at(14).key, "clockEpochUsed");
    EXPECT_NE(ok.find("rawStatistics"), nullptr);
}

TEST(CurrentPlainRms, NineteenKeysOnSuccessAndTheReadingsEpochAttested) {
    const ProgrammeTimelineReadSlot slot = slotOf(plugin::kReadCurrentPlainRms);
    const JsonValue ok = programmeCurrentPlainRmsPublishLocked_(slot, plainRmsAnswer());
    ASSERT_EQ(word(ok), "ok") << ok.toJson();
    EXPECT_EQ(ok.object()->size(), 19u);
    test::expectGolden(ok, "current-plain-rms");
    owner::OwnedResult otherEpoch = plainRmsAnswer();
    otherEpoch.plainRms.epoch = 8;
    EXPECT_EQ(word(programmeCurrentPlainRmsPublishLocked_(slot, otherEpoch)), "unattested-clock");
    owner::OwnedResult otherGeneration = plainRmsAnswer();
    otherGeneration.plainRmsGeneration = 2;
    EXPECT_EQ(word(programmeCurrentPlainRmsPublishLocked_(slot, otherGeneration)), "unattested-clock");
}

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
    r.radar->radar.cells[1].observed = r.radar->radar.cells[1].expected = 1;
    r.radar->radar.cells[1].value = -23.0;
    r.radar->newestCaptureEnd = -480;
    const JsonValue ok = programmeCurrentClockPublishLocked_(slot, r);
    ASSERT_EQ(word(ok), "ok");
    // Golden: one filled cell after a cut at 0 (total 2, display counter 2).
    r.radar->newestCaptureEnd = 9600;
    r.radar->radar.total = 2;
    r.radar->newestSequence = r.radar->newestDisplayCounter = 2;
    r.radar->radar.writeIndex = 2;
    r.radar->radar.cells[0] = {-24.0, 1, 1};
    test::expectGolden(programmeCurrentClockPublishLocked_(slot, r), "current-clock");
    const auto& cells = *ok.find("cells")->array();
    ASSERT_EQ(cells.size(), 600u);
    EXPECT_EQ(cells[0].toJson(), R"({"value":null,"observed":0,"expected":0})"); // minus infinity
    EXPECT_EQ(cells[1].toJson(), R"({"value":-23,"observed":1,"expected":1})");
    EXPECT_EQ(*ok.findString("captureEnd"), "-480");
    r.radar->newestAttested = false;
    EXPECT_EQ(word(programmeCurrentClockPublishLocked_(slot, r)), "unattested-clock");
    r.radarStatus = owner::radar_status::kEmpty;
    EXPECT_EQ(word(programmeCurrentClockPublishLocked_(slot, r)), "empty-clock");
}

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
    edited.sourceRadarStatus = owner::source_status::kEditedAvailable;
    EXPECT_EQ(word(programmeCurrentSourceClockPublishLocked_(source, edited)), "edited-clock-available");
}

// Answers the page's checks accept: the goldens of the kinds that had none.
TEST(CurrentReadsGolden, EditedClockSourceClockAndHistoryStatistics) {
    ProgrammeTimelineReadSlot edited = slotOf(plugin::kReadCurrentEditedClock);
    edited.revolution = 60;
    owner::OwnedResult e;
    e.type = owner::kCommandEditedStreamRadar;
    e.kind = owner::kKindEditedStreamRadar;
    e.selectionRevision = 6;
    e.clockEpochKnown = 9;
    e.editedRadarStatus = 0;
    e.editedRadar = std::make_unique<owner::EditedClockRadarResult>();
    e.editedRadar->producerGeneration = 1;
    e.editedRadar->editBase = 5;
    e.editedRadar->droppedClockHops = 1;
    owner::StreamRadar& er = e.editedRadar->radar;
    // Two replayed rows, then the one row measured after the edit at display counter 10.
    er.total = 3;
    er.baseHistoryRows = 2;
    er.editDisplayCounter = 10;
    er.sourceSequence = 11;
    er.sourceDisplayCounter = 11;
    er.sourceCaptureEnd = 52800;
    er.writeIndex = 3;
    er.cells[0] = {-30.5, 1, 0, 1};
    er.cells[1] = {-24.0, 1, 1, 0};
    er.cells[2] = {-23.25, 1, 1, 0};
    const JsonValue editedReply = programmeCurrentEditedClockPublishLocked_(edited, e);
    ASSERT_EQ(word(editedReply), "ok") << editedReply.toJson();
    test::expectGolden(editedReply, "current-edited-clock");

    ProgrammeTimelineReadSlot source = slotOf(plugin::kReadCurrentSourceClock);
    source.revolution = 300;
    source.shortCurve = true;
    owner::OwnedResult r;
    r.type = owner::kCommandSourceStreamRadar;
    r.kind = owner::kKindSourceStreamRadar;
    r.selectionRevision = 6;
    r.clockEpochKnown = 9;
    r.sourceRadarStatus = 0;
    r.sourceRadar = std::make_unique<owner::SourceClockRadarResult>();
    r.sourceRadar->producerGeneration = 1;
    owner::StreamRadar& sr = r.sourceRadar->radar;
    sr.total = 7;
    sr.group = 5;
    sr.writeIndex = 1;
    sr.partial = 2;
    sr.sourceSequence = 7;
    sr.sourceDisplayCounter = 7;
    sr.sourceCaptureEnd = 33600;
    sr.cells[0] = {-22.5, 5, 5, 0};
    sr.cells[1] = {-std::numeric_limits<double>::infinity(), 2, 1, 0}; // a window not yet full
    const JsonValue sourceReply = programmeCurrentSourceClockPublishLocked_(source, r);
    ASSERT_EQ(word(sourceReply), "ok") << sourceReply.toJson();
    test::expectGolden(sourceReply, "current-source-clock");

    owner::OwnedResult st = statisticsAnswer();
    owner::StatisticsSnapshot& s = st.statistics->statistics;
    s.epoch = 9;
    s.sourceSequence = s.sourceDisplayCounter = s.mappedSequence = s.mappedDisplayCounter = 40;
    s.sourceCaptureEnd = s.mappedCaptureEnd = 192000;
    s.integrated = -23.5f;
    s.integratedValid = true;
    s.integratedAbsoluteCount = s.integratedGatedCount = 37;
    s.mMax = -20.0f;
    s.mMaxValid = true;
    s.sMax = -21.25f;
    s.sMaxValid = true;
    s.tpMaxDb = -1.5f;
    s.tpMaxValid = s.truePeakHistoryComplete = true;
    s.shortTermDistribution[60] = 11;
    s.rawStatus = owner::kStatisticsOk;
    s.raw.epoch = 9;
    s.raw.sequence = 40;
    s.raw.captureEnd = 192000;
    s.raw.measurementCounter = 40;
    s.raw.integrated = -23.75f;
    s.raw.integratedValid = true;
    s.raw.integratedAbsoluteCount = s.raw.integratedGatedCount = 36;
    s.plainRmsStatus = owner::kStatisticsOk;
    s.plainRms = {9, 40, 192000, -20.5f, true};
    st.statistics->droppedClockHops = 2;
    const JsonValue statistics =
        programmeCurrentHistoryStatisticsPublishLocked_(slotOf(plugin::kReadCurrentHistoryStatistics), st);
    ASSERT_EQ(word(statistics), "ok") << statistics.toJson();
    test::expectGolden(statistics, "current-history-statistics");
}

TEST(CurrentClockRefusals, CarryTheRadarWindowOnlyForTheClockKinds) {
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
