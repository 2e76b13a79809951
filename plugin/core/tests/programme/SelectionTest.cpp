/*
 * Checks the edit state that decides which hop ordinals count: a retained set, a list of deleted
 * ranges, and the cuts of the last heal. An ordinal is kept when it is retained and not deleted.
 * Edits return a status and raise the revision only when something changed, so the tests compare
 * revisions as closely as ranges. Checkpoints carry the whole state in and out, and the last test
 * compares random edits with a plain bit per ordinal.
 */
#include "programme/Selection.h"

#include <gtest/gtest.h>

#include <bitset>
#include <limits>
#include <random>
#include <vector>

namespace kirvo {
namespace {

using Ranges = std::vector<OrdinalRange>;

// A window that restore accepts while the heal restriction is active. The tests turn it into a
// refused one by setting drop alone.
ProgrammeHealWindow tcWindow() {
    ProgrammeHealWindow w;
    w.firstFrame = 10;
    w.endFrame = 100;
    w.base = 25;
    return w;
}

// A new selection is at revision 1 and each change adds one. Retaining intersects with what is
// already retained, so [10, 20) followed by [30, 40) leaves nothing.
TEST(Selection, RetainNarrowsAndCanEmptyTheRetainedSet) {
    Selection s(16);
    EXPECT_EQ(s.retain({10, 20}), 0u);
    EXPECT_EQ(s.revision(), 2u);
    EXPECT_FALSE(s.kept(9));
    EXPECT_TRUE(s.kept(10));
    EXPECT_TRUE(s.kept(19));
    EXPECT_FALSE(s.kept(20));
    EXPECT_EQ(s.retain({30, 40}), 0u);
    EXPECT_EQ(s.revision(), 3u);
    EXPECT_TRUE(s.retained().empty());
    // An empty list alone would be ambiguous: this flag tells "nothing retained" from the initial
    // state, in which everything is.
    EXPECT_FALSE(s.retainIsAll());
    EXPECT_FALSE(s.kept(15));
    EXPECT_FALSE(s.kept(35));
    // Narrowing an empty set again is no change.
    EXPECT_EQ(s.retain({0, 100}), 0u);
    EXPECT_EQ(s.revision(), 3u);
}

TEST(Selection, DropMergesTouchingAndSwallowsContainedRanges) {
    struct Case {
        Ranges drops;
        Ranges expected;
        std::uint64_t revision;
    };
    // The revision is 1 plus the number of drops that changed the list. In the second case [20,
    // 30) already lies inside [0, 100), so only one of the two drops counts and the result is 2.
    // In the fourth, [25, 45) bridges two ranges and leaves one.
    const std::vector<Case> cases = {
        {{{5, 10}, {10, 15}}, {{5, 15}}, 3},
        {{{0, 100}, {20, 30}}, {{0, 100}}, 2},
        {{{20, 30}, {0, 5}, {40, 50}}, {{0, 5}, {20, 30}, {40, 50}}, 4},
        {{{20, 30}, {40, 50}, {25, 45}}, {{20, 50}}, 4},
        {{{20, 30}, {40, 50}, {5, 20}}, {{5, 30}, {40, 50}}, 4},
        {{{20, 30}, {40, 50}, {30, 40}}, {{20, 50}}, 4},
    };
    for (const Case& c : cases) {
        Selection s(16);
        for (const OrdinalRange& r : c.drops) EXPECT_EQ(s.drop(r), 0u);
        EXPECT_EQ(s.deleted(), c.expected);
        EXPECT_EQ(s.revision(), c.revision);
        // Canonical form means sorted, non-empty ranges that neither overlap nor touch; restore
        // refuses lists that break it.
        EXPECT_TRUE(canonicalRanges(s.deleted()));
    }
}

TEST(Selection, RefusedEditsChangeNothing) {
    // Room for a single range in each list.
    Selection s(1);
    ASSERT_EQ(s.drop({5, 10}), 0u);
    // This would need a second range, so it is refused with 2. The two below are an empty and a
    // reversed range, refused with 1.
    EXPECT_EQ(s.drop({20, 30}), 2u);
    EXPECT_EQ(s.drop({7, 7}), 1u);
    EXPECT_EQ(s.retain({8, 3}), 1u);
    EXPECT_EQ(s.deleted(), (Ranges{{5, 10}}));
    EXPECT_EQ(s.revision(), 2u);
    // A merge that stays within one range is still allowed at the limit.
    EXPECT_EQ(s.drop({10, 12}), 0u);
    EXPECT_EQ(s.deleted(), (Ranges{{5, 12}}));

    // The limit counts each list separately: one retained and one deleted range fit together in a
    // selection of size 1.
    Selection r(1);
    ASSERT_EQ(r.retain({0, 10}), 0u);
    ASSERT_EQ(r.drop({3, 4}), 0u);
    // Retained list limit applies too: intersecting one range gives at most one.
    EXPECT_EQ(r.retain({2, 8}), 0u);
    EXPECT_EQ(r.retained(), (Ranges{{2, 8}}));
}

TEST(Selection, ResetKeepsTheLastHealsCutsAfterTheRestrictionIsCleared) {
    Selection fresh(16);
    // Resetting an untouched selection changes nothing, so the revision stays at 1.
    EXPECT_EQ(fresh.reset(), 0u);
    EXPECT_EQ(fresh.revision(), 1u);

    Selection s(16);
    Selection::Checkpoint healed;
    healed.revision = 7;
    healed.deleted = {{0, 10}, {50, 60}};
    // The heal made both cuts, so they appear in the deleted list and in the restriction. Reset
    // later returns to this second list.
    healed.healRestriction = {{0, 10}, {50, 60}};
    healed.healMode = 1;
    healed.healRestrictionActive = true;
    healed.healWindow = tcWindow();
    ASSERT_EQ(s.restore(healed), 0u);
    EXPECT_EQ(s.revision(), 7u);

    ASSERT_EQ(s.drop({20, 30}), 0u);
    ASSERT_EQ(s.retain({5, 55}), 0u);
    // Clears the active flag and the window but leaves the mode and the heal's ranges, which reset
    // still needs.
    EXPECT_EQ(s.clearHealRestriction(), 0u);
    EXPECT_FALSE(s.healRestrictionActive());
    EXPECT_EQ(s.healWindow(), ProgrammeHealWindow{});
    EXPECT_EQ(s.healMode(), 1u);
    const std::uint64_t before = s.revision();
    EXPECT_EQ(s.clearHealRestriction(), 0u);  // nothing to do
    EXPECT_EQ(s.revision(), before);

    EXPECT_EQ(s.reset(), 0u);
    EXPECT_EQ(s.revision(), before + 1);
    EXPECT_TRUE(s.retainIsAll());
    // The drop of [20, 30) and the narrowing to [5, 55) are undone, while the heal's cuts survive.
    // Ordinal 5 therefore stays out and 25 comes back.
    EXPECT_EQ(s.deleted(), (Ranges{{0, 10}, {50, 60}}));
    EXPECT_FALSE(s.kept(5));
    EXPECT_TRUE(s.kept(25));
    EXPECT_EQ(s.reset(), 0u);
    EXPECT_EQ(s.revision(), before + 1);
}

TEST(Selection, RevisionExhaustionBlocksEveryEdit) {
    Selection s(16);
    Selection::Checkpoint c;
    // At the largest revision there is no next number, so an edit that would change something must
    // be refused with 3 instead of wrapping to 0, which restore treats as invalid.
    c.revision = std::numeric_limits<std::uint64_t>::max();
    c.deleted = {{1, 2}};
    c.healRestriction = {{1, 2}};
    c.healMode = 1;
    c.healRestrictionActive = true;
    c.healWindow = tcWindow();
    ASSERT_EQ(s.restore(c), 0u);
    EXPECT_EQ(s.retain({0, 5}), 3u);
    EXPECT_EQ(s.drop({3, 5}), 3u);
    EXPECT_EQ(s.clearHealRestriction(), 3u);
    // The first checkpoint deletes exactly the heal's ranges, so a reset would have nothing to
    // change. The extra [4, 5) gives it something to undo, and the refusal must leave that range
    // in place.
    ASSERT_EQ(s.restore([&] { auto d = c; d.deleted = {{1, 2}, {4, 5}}; return d; }()), 0u);
    EXPECT_EQ(s.reset(), 3u);
    EXPECT_EQ(s.deleted(), (Ranges{{1, 2}, {4, 5}}));
}

TEST(Selection, RestoreRefusesInvalidCheckpointsAndChangesNothing) {
    // The base checkpoint each case alters in one respect. The restriction [3, 7) must lie within
    // a single deleted range, here [1, 9).
    const auto valid = [] {
        Selection::Checkpoint c;
        c.revision = 5;
        c.retainIsAll = false;
        c.retained = {{0, 100}};
        c.deleted = {{1, 9}, {20, 30}};
        c.healRestriction = {{3, 7}};
        c.healMode = 1;
        c.healRestrictionActive = true;
        c.healWindow = tcWindow();
        return c;
    };
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*mutate)(Selection::Checkpoint&);
        std::uint32_t expected;
    };
    // The window is checked only while the restriction is active, which is why the inactive bad
    // window is accepted. In the last case [1, 5) and [6, 9) cover both ends of [3, 7) but leave
    // out ordinal 5, so it is refused.
    const std::vector<Case> cases = {
        {"valid", [](Selection::Checkpoint&) {}, 0},
        {"version", [](Selection::Checkpoint& c) { c.version = 2; }, 1},
        {"revision 0", [](Selection::Checkpoint& c) { c.revision = 0; }, 1},
        {"all with ranges", [](Selection::Checkpoint& c) { c.retainIsAll = true; }, 1},
        {"touching drops", [](Selection::Checkpoint& c) { c.deleted = {{1, 5}, {5, 9}}; }, 1},
        {"empty range", [](Selection::Checkpoint& c) { c.retained = {{4, 4}}; }, 1},
        {"unsorted", [](Selection::Checkpoint& c) { c.deleted = {{20, 30}, {1, 9}}; }, 1},
        {"too many", [](Selection::Checkpoint& c) { c.deleted = {{1, 9}, {20, 30}, {40, 41}, {50, 51}}; }, 2},
        {"heal mode 2", [](Selection::Checkpoint& c) { c.healMode = 2; }, 1},
        {"bad window", [](Selection::Checkpoint& c) { c.healWindow.drop = true; }, 1},
        {"inactive bad window", [](Selection::Checkpoint& c) { c.healRestrictionActive = false; c.healWindow.drop = true; }, 0},
        {"restriction without heal", [](Selection::Checkpoint& c) { c.healMode = 0; c.healRestrictionActive = false; }, 1},
        {"active without heal", [](Selection::Checkpoint& c) { c.healMode = 0; c.healRestriction.clear(); }, 1},
        {"restriction outside", [](Selection::Checkpoint& c) { c.deleted = {{1, 5}, {20, 30}}; }, 1},
        {"restriction across", [](Selection::Checkpoint& c) { c.deleted = {{1, 5}, {6, 9}}; }, 1},
    };
    for (const Case& k : cases) {
        // A limit of 3 admits the base checkpoint's two drops and makes the four ranges of "too
        // many" fail with 2.
        Selection s(3);
        // Gives the selection some state of its own, so a failed restore that wiped it would be
        // noticed.
        ASSERT_EQ(s.drop({60, 70}), 0u);
        const Selection::Checkpoint before = s.checkpoint();
        Selection::Checkpoint c = valid();
        k.mutate(c);
        EXPECT_EQ(s.restore(c), k.expected) << k.name;
        if (k.expected == 0) {
            EXPECT_EQ(s.checkpoint(), c) << k.name;
        } else {
            EXPECT_EQ(s.checkpoint(), before) << k.name;
        }
    }
}

TEST(Selection, CheckpointRoundTripsIntoAnotherSelection) {
    Selection a(8);
    ASSERT_EQ(a.retain({10, 90}), 0u);
    ASSERT_EQ(a.drop({20, 25}), 0u);
    ASSERT_EQ(a.drop({40, 45}), 0u);
    Selection b(8);
    ASSERT_EQ(b.restore(a.checkpoint()), 0u);
    // Runs past both ends of the retained range, so a shifted bound on either list would show.
    for (std::uint64_t o = 0; o < 100; ++o) EXPECT_EQ(a.kept(o), b.kept(o)) << o;
    EXPECT_EQ(b.revision(), a.revision());
}

TEST(Selection, RandomEditsAgreeWithAPlainOrdinalModel) {
    // The size of the model: one bit per ordinal, with ranges drawn from 0 to 159.
    constexpr std::size_t kSpace = 160;
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::uint64_t> ordinal(0, kSpace - 1);
    for (int round = 0; round < 200; ++round) {
        // At most 12 edits are made per round, so the limit of 64 ranges is never reached and each
        // edit must succeed.
        Selection s(64);
        std::bitset<kSpace> retained, dropped, restriction;
        retained.set();
        for (int step = 0; step < 12; ++step) {
            std::uint64_t a = ordinal(rng), b = ordinal(rng);
            if (a > b) std::swap(a, b);
            // The added 1 makes the half-open range hold at least one ordinal even when a equals
            // b, so no edit is refused as empty.
            const OrdinalRange r{a, b + 1};
            std::bitset<kSpace> range;
            for (std::uint64_t o = r.first; o < r.last; ++o) range.set(o);
            switch (rng() % 4) {
            case 0: ASSERT_EQ(s.retain(r), 0u); retained &= range; break;
            case 1:
            case 2: ASSERT_EQ(s.drop(r), 0u); dropped |= range; break;
            // No heal takes place here, so restriction stays all zero and a reset brings every
            // ordinal back.
            default: ASSERT_EQ(s.reset(), 0u); retained.set(); dropped = restriction; break;
            }
            ASSERT_TRUE(canonicalRanges(s.retained()));
            ASSERT_TRUE(canonicalRanges(s.deleted()));
            for (std::size_t o = 0; o < kSpace; ++o)
                ASSERT_EQ(s.kept(o), retained[o] && !dropped[o]) << "round " << round << " ordinal " << o;
        }
    }
}

} // namespace
} // namespace kirvo
