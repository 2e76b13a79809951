/*
 * Restores a saved history, or only a source id and a count, into a processor whose programme is
 * running, parked or archived. The cases share one rule: the next generation number must lie past
 * those the source has already used, whatever count the saved state gives. A parked programme is
 * stopped by a restore, while a running one goes on until the next prepare.
 */
#include "ProgrammeTestSupport.h"
#include "codec/ProgrammeSessionCodec.h"

#include <gtest/gtest.h>

namespace kirvo::plugin {
namespace {

using test::kStereo;
using test::play;

/// A copy of the first held archived segment, through its stored image.
owner::StoppedProgrammeSegment archivedCopy(MeterProcessorState& m) {
    auto p = m.lockProgramme();
    for (const auto& record : p->archive()) {
        if (!record.held()) continue;
        std::vector<std::uint8_t> image;
        std::unique_ptr<owner::StoppedProgrammeSegment> copy;
        // Encoding and decoding gives a segment independent of the archive, so the source
        // processor keeps its own record. A refusal by either step throws and fails the test.
        if (ProgrammeSessionCodec::encode(*record.segment, image) != ProgrammeSessionCodec::kEncodeOk ||
            ProgrammeSessionCodec::decode(image.data(), image.size(), copy) != ProgrammeSessionCodec::kDecodeOk)
            throw std::runtime_error("copy refused");
        return std::move(*copy);
    }
    throw std::runtime_error("nothing held");
}

// Right after the restore two identities coexist: the running owner is still "plugin:a", while the
// programme state already counts for "plugin:b". The restored segment goes in front, which moves
// the live record to index 1. The next prepare must not carry on with the old owner, even for an
// unchanged layout, or audio of "plugin:a" would continue under the restored history.
TEST(DawStateRestore, ARunningProgrammeGoesOnUntilTheNextPrepareStartsTheRestoredCount) {
    MeterProcessorState saved("plugin:b");
    ASSERT_TRUE(saved.prepare(48000.0, kStereo));
    play(saved, 48000.0, 0.5);
    ASSERT_TRUE(saved.prepare(44100.0, kStereo)); // generation 1 archived

    MeterProcessorState m("plugin:a");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    ProgrammeLifecycle::RestoredHistory restored;
    restored.sourceId = "plugin:b";
    restored.nextGeneration = 2;
    restored.segments.push_back(archivedCopy(saved));
    restored.dropped = true;
    m.restoreHistory(std::move(restored));
    {
        auto p = m.lockProgramme();
        ASSERT_NE(p->runningOwner(), nullptr);
        EXPECT_EQ(p->runningOwner()->sourceId(), "plugin:a");
        EXPECT_EQ(p->sourceId(), "plugin:b");
        EXPECT_EQ(p->nextGeneration(), 2u);
        ASSERT_EQ(p->archive().size(), 2u);
        EXPECT_TRUE(p->archive()[0].holds("plugin:b", 1));
        EXPECT_EQ(p->liveArchiveIndex(), 1);
        EXPECT_TRUE(p->historyDropped());
        EXPECT_TRUE(p->programmeHistoryComplete());
    }
    ASSERT_TRUE(m.prepare(48000.0, kStereo)); // the same layout, yet a new programme
    auto p = m.lockProgramme();
    ASSERT_NE(p->runningOwner(), nullptr);
    EXPECT_EQ(p->runningOwner()->sourceId(), "plugin:b");
    EXPECT_EQ(p->liveGeneration(), 2u);
    ASSERT_FALSE(p->archive().empty());
    EXPECT_TRUE(p->archive()[0].holds("plugin:b", 1));
}

// The parked programme was generation 1 of "plugin:a", and the restored count also says 1. Taking
// that count as given would use the pair of source and generation twice, so it is raised to 2. The
// parked copy goes as well, since the restored history has no segments.
TEST(DawStateRestore, AParkedProgrammeOfTheSameSourceIsStoppedAndCountedPast) {
    MeterProcessorState m("plugin:a");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    m.release();
    ProgrammeLifecycle::RestoredHistory restored;
    restored.sourceId = "plugin:a";
    restored.nextGeneration = 1;
    m.restoreHistory(std::move(restored));
    {
        auto p = m.lockProgramme();
        EXPECT_EQ(p->suspendedOwner(), nullptr);
        EXPECT_EQ(p->nextGeneration(), 2u);
        EXPECT_TRUE(p->archive().empty());
    }
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    EXPECT_EQ(m.lockProgramme()->liveGeneration(), 2u);
}

TEST(DawStateRestore, AnIdentityAloneKeepsTheArchiveAndCountsPastIt) {
    MeterProcessorState m("plugin:a");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    m.forceRestart();
    m.release(); // generations 1 and 2 archived, nothing runs or is parked
    // The given count of 1 is below what the archive holds. The highest archived generation is 2,
    // so the next one becomes 3, and the records stay.
    m.restoreIdentity("plugin:a", 1);
    {
        auto p = m.lockProgramme();
        EXPECT_EQ(p->nextGeneration(), 3u);
        EXPECT_TRUE(p->archive()[0].holds("plugin:a", 1));
    }
    ASSERT_TRUE(m.prepare(44100.0, kStereo));
    EXPECT_EQ(m.lockProgramme()->liveGeneration(), 3u);
}

// No history comes with an identity, yet the parked generation 1 must not be resumed afterwards;
// it is stopped and the count moves past it to 2.
TEST(DawStateRestore, AnIdentityAloneStopsAParkedProgramme) {
    MeterProcessorState m("plugin:a");
    ASSERT_TRUE(m.prepare(48000.0, kStereo));
    play(m, 48000.0, 0.5);
    m.release();
    m.restoreIdentity("plugin:a", 1);
    auto p = m.lockProgramme();
    EXPECT_EQ(p->suspendedOwner(), nullptr);
    EXPECT_EQ(p->nextGeneration(), 2u);
}

} // namespace
} // namespace kirvo::plugin
