// Starting a Zadudiv source: resolution, channel checks, stem delays and the session it gets.

#include "RerovevFixture.h"

#include <gtest/gtest.h>

namespace kirvo::test {
namespace {

using Strings = std::vector<std::string>;

TEST(RerovevStart, AutoLocalMeasuresEveryChannelWhenAskedForMore) {
    RerovevFixture f;
    // The auto-local uid is resolved through `master`, not through the `sources` map that the
    // other shared uids use.
    f.room.master = sharedSource(kMasterUID);
    // Asks for four channels of a two-channel master. Auto-local settles for the two there are,
    // while a plain route refuses the same request.
    EXPECT_EQ(f.input->start(std::string(Room::autoLocalUID), 4, {}), std::nullopt);
    const auto& s = f.input->source();
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.captureChannels, 2);
    EXPECT_EQ(s.measurementLabels, (Strings{"L", "R"}));
    EXPECT_EQ(s.captureRoleOrigin, "rerovev-source");
    EXPECT_EQ(s.sourceKind, "rerovev");
    // The source keeps the uid it was resolved to, not the auto-local one that was asked for.
    EXPECT_EQ(s.physicalSourceUID, kMasterUID);
    EXPECT_TRUE(f.input->running());
    EXPECT_EQ(f.input->currentSession(), 1u);
    EXPECT_EQ(f.input->currentRerovevResetEpoch(), 0u);

    f.input->stop();
    EXPECT_FALSE(f.input->running());
    // Session 0 stands for no running source; the first start gets 1.
    EXPECT_EQ(f.input->currentSession(), 0u);
    EXPECT_FALSE(f.input->rerovevState().source);
}

TEST(RerovevStart, RefusedStarts) {
    struct Case {
        const char* name;
        std::string uid;
        Strings sourceLabels;
        // Zero asks for no particular number of channels.
        std::int64_t measurement;
        Strings labels;
        std::string code;
        std::string message; ///< empty: not checked
    };
    // The label cases fail on duplicates in either list, on a count that differs from the labels
    // given, and on a source with no channels.
    const Case cases[] = {
        {"plain route asked for more channels", kMasterUID, {"L", "R"}, 4, {}, "selection-invalid", ""},
        {"duplicate measurement labels",
         kMasterUID,
         {"L", "R"},
         0,
         {"L", "L"},
         "selection-invalid",
         "Zadudiv channel layout is invalid"},
        {"label count differs",
         kMasterUID,
         {"L", "R"},
         2,
         {"L"},
         "selection-invalid",
         "Zadudiv channel layout is invalid"},
        {"duplicate source labels",
         kMasterUID,
         {"L", "L"},
         0,
         {},
         "selection-invalid",
         "Zadudiv channel layout is invalid"},
        {"source without channels", kMasterUID, {}, 0, {}, "selection-invalid", "Zadudiv channel layout is invalid"},
        {"unknown shared uid",
         "kirvo:connect:shared|m|other",
         {"L", "R"},
         0,
         {},
         "rerovev-offline",
         "the selected Zadudiv source is offline"},
        {"auto-local without a master",
         std::string(Room::autoLocalUID),
         {"L", "R"},
         0,
         {},
         "rerovev-local-waiting",
         "Start a Master Zadudiv on this computer."},
        {"LAN route without the hook", kLanGroupUID, {"L", "R"}, 0, {}, "rerovev-offline", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RerovevFixture f;
        // Listed under its uid in every case but not set as `room.master`, which is why auto-local
        // still finds nothing.
        f.room.sources[kMasterUID] = sharedSource(kMasterUID, c.sourceLabels);
        const auto error = f.input->start(c.uid, c.measurement, c.labels);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(error->message, c.message);
        }
        EXPECT_FALSE(f.input->running());
        // A refused start leaves no session behind.
        EXPECT_EQ(f.input->currentSession(), 0u);
    }
}

TEST(RerovevStart, UserLabelsAndSessionsCountAcrossStarts) {
    RerovevFixture f;
    f.startShared(sharedSource(kMasterUID, {"L", "R", "C"}));
    EXPECT_EQ(f.input->currentSession(), 1u);
    // Started again without a stop in between: the new start replaces the running source and takes
    // the next session number.
    ASSERT_EQ(f.input->start(kMasterUID, 2, Strings{"Left", "Right"}), std::nullopt);
    EXPECT_EQ(f.input->currentSession(), 2u);
    EXPECT_EQ(f.input->source().captureRoleOrigin, "user-layout");
    // Two of three channels are measured, the first two in source order, while capture still takes
    // all three.
    EXPECT_EQ(f.input->source().measurementIndices, (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(f.input->source().captureChannels, 3);
}

TEST(RerovevStart, StemDelays) {
    // (uid, delay at start, delay the first pull asks for)
    struct Case {
        std::string uid;
        std::int64_t delay;
        std::int64_t asked;
    };
    // An unusable delay becomes 0 and is not moved to the nearest usable one: 7 does not turn into
    // 5, nor 305 into 300. The master takes no delay even when the value is fine, while the group
    // route accepts 300.
    const Case cases[] = {
        {kStemUID, 20, 20}, {kStemUID, 7, 0},    {kStemUID, 305, 0},
        {kStemUID, -5, 0},  {kMasterUID, 20, 0}, {"kirvo:connect:shared|g|band", 300, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid + " " + std::to_string(c.delay));
        RerovevFixture f;
        f.startShared(sharedSource(c.uid), c.delay);
        f.pull();
        // Must be an ASSERT, since the line below indexes the first take.
        ASSERT_EQ(f.room.takes.size(), 1u);
        EXPECT_EQ(f.room.takes[0].stemDelayMs, c.asked);
    }
}

TEST(RerovevStart, StemDelayFromThePage) {
    struct Case {
        std::string uid;
        std::int64_t delay;
        bool sameSession;
        std::int64_t asked;
    };
    const Case cases[] = {
        {kStemUID, 20, true, 20}, {kStemUID, 7, true, 0},    {kStemUID, 305, true, 0},
        {kStemUID, 20, false, 0}, {kMasterUID, 20, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uid + " " + std::to_string(c.delay));
        RerovevFixture f;
        f.startShared(sharedSource(c.uid));
        // One past the current session stands for a request meant for another start; it must leave
        // the delay at 0.
        const std::uint64_t session = f.input->currentSession() + (c.sameSession ? 0 : 1);
        f.input->setRerovevStemDelay(c.uid, session, c.delay);
        f.receiver.sync([] {}); // runs the queued task (and the due first pull)
        // The sync may already have pulled once, so the list is emptied to make takes[0] the pull
        // that follows.
        f.room.takes.clear();
        f.pull();
        ASSERT_EQ(f.room.takes.size(), 1u);
        EXPECT_EQ(f.room.takes[0].stemDelayMs, c.asked);
    }
}

TEST(RerovevStart, LanGroupTakesADelayThroughItsHook) {
    RerovevFixture f;
    std::vector<std::int64_t> delays;
    RerovevHooks hooks;
    hooks.lanSource = [](const std::string& uid) -> std::optional<Room::Source> {
        // Answers for the group alone, so any other uid would be refused as offline.
        if (uid == kLanGroupUID) return lanGroup();
        return std::nullopt;
    };
    hooks.lanTakePCM = [&](const Room::Source&, std::int64_t, const std::optional<Room::PCMCursor>&,
                           std::int64_t delay) -> std::optional<Room::PCM> {
        delays.push_back(delay);
        // No PCM is needed here: the delay is recorded when the hook is called, whatever it
        // returns.
        return std::nullopt;
    };
    f.input->setRerovevHooks(std::move(hooks));
    ASSERT_EQ(f.input->start(kLanGroupUID, 0, {}, 15), std::nullopt);
    f.pull();
    // Exactly one call for the one pull, carrying the delay given at the start.
    EXPECT_EQ(delays, (std::vector<std::int64_t>{15}));
}

} // namespace
} // namespace kirvo::test
