#include "logic/replies/CurrentReads.h"

#include <gtest/gtest.h>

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
    owner::OwnedResult otherEpoch = plainRmsAnswer();
    otherEpoch.plainRms.epoch = 8;
    EXPECT_EQ(word(programmeCurrentPlainRmsPublishLocked_(slot, otherEpoch)), "unattested-clock");
    owner::OwnedResult otherGeneration = plainRmsAnswer();
    otherGeneration.plainRmsGeneration = 2;
    EXPECT_EQ(word(programmeCurrentPlainRmsPublishLocked_(slot, otherGeneration)), "unattested-clock");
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
