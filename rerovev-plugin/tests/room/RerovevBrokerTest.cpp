/*
 * Checks how the broker elects one master among attached instances, sorts stems into numbered
 * groups, validates identities and hands out sample windows for one instance or the sum of a
 * group. The fixture owns the fake instances and lends the broker pointers to their capture and
 * active flag; a test flips a flag or advances the manual clock, and the next query shows the
 * result. Windows come from feeds that must be configured and pushed to before take or takeGroup
 * is called. The last test builds its own broker, whose clock callback changes an instance in the
 * middle of a call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "RoomFixtures.h"
#include "room/RerovevBroker.h"

namespace {
using kirvo::AnalysisSnapshot;
using Broker = kirvo::RerovevBroker;
using Role = Broker::Role;
using Format = Broker::Format;
namespace test = kirvo::test;

const Format kStereo{48000.0, {"L", "R"}};

// Within this namespace the fixture takes the name RerovevBroker, so the class under test is
// reached through the alias Broker.
class RerovevBroker : public ::testing::Test {
protected:
    // Declared ahead of the broker, which holds a function made from it, so that it is destroyed
    // later.
    test::ManualClock clock;
    // Instances outlive the broker: a slot points at them until the broker is gone.
    std::vector<std::unique_ptr<test::FakeInstance>> instances;
    Broker broker{clock.function()};

    test::FakeInstance& attach(const std::string& id, bool active = true) {
        // The instances are held by pointer because the broker keeps addresses into them, and a
        // growing vector would move objects stored by value.
        instances.push_back(std::make_unique<test::FakeInstance>(id));
        test::FakeInstance& instance = *instances.back();
        // Set before attaching, so the broker does not meet an instance in the wrong state and
        // elect or pass over it.
        instance.active = active;
        EXPECT_TRUE(broker.attach(id, &instance.capture, &instance.active));
        return instance;
    }

    // A Stem instance of `stemName` with a configured stereo feed.
    test::FakeInstance& attachStem(const std::string& id, const std::string& stemName = "Drums",
                                   const Format& format = kStereo) {
        test::FakeInstance& instance = attach(id);
        EXPECT_TRUE(instance.configure(format.labels, format.sampleRate));
        // Up to this call the instance has the default preference for the master role. Only the
        // update makes it a stem with a name and format to be grouped by.
        EXPECT_TRUE(broker.updateIdentity(id, Role::Stem, stemName, format));
        return instance;
    }

    // An empty result means that nobody is master at the moment, as during the hold-off after a
    // release.
    std::string masterId() {
        for (const auto& source : broker.sources())
            if (source.effectiveRole == Role::Master) return source.id;
        return {};
    }

    // An unknown id yields a default group, so a test comparing its fields fails on the values
    // instead of crashing.
    Broker::Group group(const std::string& id) {
        for (const auto& g : broker.groups())
            if (g.id == id) return g;
        return {};
    }
};

TEST_F(RerovevBroker, FirstActiveInstanceIsMasterAtOnceAndInactiveOneIsNeitherCandidateNorStandby) {
    attach("rerovev:a", false);
    auto a = broker.roleStatus("rerovev:a");
    EXPECT_EQ(a.effectiveRole, Role::Stem);
    EXPECT_FALSE(a.standby);

    // The flag is read through the pointer given at attach, so no call announces the change. With
    // no earlier master there is no hold-off, and the next query already elects the instance.
    instances[0]->active = true;
    a = broker.roleStatus("rerovev:a");
    EXPECT_EQ(a.effectiveRole, Role::Master);
    EXPECT_FALSE(a.standby);
    EXPECT_EQ(a.roomId, "local");
    EXPECT_EQ(a.stemName, "Stem 1");
}

TEST_F(RerovevBroker, ReleasedMasterHandsOverOneSecondLaterAndStaysMasterAfterwards) {
    auto& a = attach("rerovev:a");
    attach("rerovev:b");
    ASSERT_EQ(masterId(), "rerovev:a");
    EXPECT_TRUE(broker.roleStatus("rerovev:b").standby);

    a.active = false;
    // The clock stands still between the release and this query, so the second is counted from one
    // known instant.
    EXPECT_EQ(masterId(), "");
    EXPECT_TRUE(broker.roleStatus("rerovev:b").standby);
    // Probes both sides of the limit: after 999 ms there is still no master, and at exactly 1000
    // ms the standby takes over.
    clock.advanceMs(999);
    EXPECT_EQ(masterId(), "");
    clock.advanceMs(1);
    EXPECT_EQ(masterId(), "rerovev:b");

    // A lower sequence that becomes a candidate again does not take over.
    a.active = true;
    EXPECT_EQ(masterId(), "rerovev:b");
    EXPECT_TRUE(broker.roleStatus("rerovev:a").standby);
}

TEST_F(RerovevBroker, DestroyedMasterWithoutCandidateLeavesNoHoldOff) {
    attach("rerovev:a");
    attach("rerovev:b", false);
    ASSERT_EQ(masterId(), "rerovev:a");
    // With b inactive there is nobody to hand over to, so no hold-off starts. That is why b
    // becomes master below without the clock being advanced.
    broker.detach("rerovev:a");
    EXPECT_EQ(masterId(), "");
    instances[1]->active = true;
    EXPECT_EQ(masterId(), "rerovev:b");
}

TEST_F(RerovevBroker, SeventeenthAttachFailsAndGetsTheDefaultSource) {
    for (int i = 0; i < 16; ++i) attach("rerovev:" + std::to_string(i));
    // A local that dies before the fixture's broker. This works only because both attaches below
    // are refused and the broker keeps no pointer to it.
    test::FakeInstance extra("rerovev:extra");
    EXPECT_FALSE(broker.attach(extra.id, &extra.capture, &extra.active));
    EXPECT_FALSE(broker.attach("rerovev:0", &extra.capture, &extra.active));

    // An id that is not attached gets a filled-in default rather than an error: it prefers Master
    // but is effectively a Stem. Asking does not create an entry, as the count of 16 at the end
    // shows.
    const auto source = broker.roleStatus("rerovev:extra");
    EXPECT_EQ(source.id, "rerovev:extra");
    EXPECT_FALSE(source.active);
    EXPECT_EQ(source.preferredRole, Role::Master);
    EXPECT_EQ(source.effectiveRole, Role::Stem);
    EXPECT_EQ(source.roomId, "local");
    EXPECT_EQ(source.stemName, "Stem 1");
    EXPECT_EQ(source.sampleRate, 0.0);
    EXPECT_TRUE(source.groupId.empty());
    EXPECT_EQ(broker.sources().size(), 16u);
}

TEST_F(RerovevBroker, StemsFormNumberedGroupsWithoutTheMaster) {
    auto& master = attach("rerovev:m");
    ASSERT_TRUE(master.configure(kStereo.labels));
    // The master deliberately has the same name and format as the stems, so only its role keeps it
    // out of their group.
    ASSERT_TRUE(broker.updateIdentity("rerovev:m", Role::Master, "Drums", kStereo));
    attachStem("rerovev:z");
    auto& second = attachStem("rerovev:a");

    auto groups = broker.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].id, "stem-1");
    EXPECT_EQ(groups[0].name, "Drums");
    // Members are listed in the order they attached, not by name: z comes before a.
    EXPECT_EQ(groups[0].memberIds, (std::vector<std::string>{"rerovev:z", "rerovev:a"}));
    EXPECT_EQ(groups[0].onlineIds, groups[0].memberIds);
    EXPECT_EQ(groups[0].generation, 2u); // created with the first stem, changed by the second
    EXPECT_EQ(broker.roleStatus("rerovev:a").groupId, "stem-1");
    EXPECT_EQ(broker.roleStatus("rerovev:m").groupId, "");

    // Going inactive removes a stem from onlineIds but not from the group, and the change moves
    // the generation from 2 to 3.
    second.active = false;
    EXPECT_EQ(group("stem-1").onlineIds, std::vector<std::string>{"rerovev:z"});
    EXPECT_EQ(group("stem-1").generation, 3u);

    // Emptied and formed again: a new number, never the old one.
    broker.detach("rerovev:z");
    broker.detach("rerovev:a");
    EXPECT_TRUE(broker.groups().empty());
    attachStem("rerovev:c");
    EXPECT_EQ(broker.roleStatus("rerovev:c").groupId, "stem-2");
}

TEST_F(RerovevBroker, NinthKeyByUpdateIsRefusedWithEverythingRestored) {
    // A standby with a lower sequence than the master: a master lost to the failed update would go
    // to it.
    auto& standby = attach("rerovev:w", false);
    auto& master = attach("rerovev:m");
    ASSERT_TRUE(master.configure(kStereo.labels));
    ASSERT_TRUE(broker.updateIdentity("rerovev:m", Role::Master, "Zed", kStereo));
    // Activated only once m is master. Earlier, its lower sequence would have won the election and
    // the test would start from the wrong master.
    standby.active = true;
    // The names run from Stem 10 to Stem 17, eight different keys, which fills all the groups
    // there are.
    for (int i = 0; i < 8; ++i) attachStem("rerovev:s" + std::to_string(i), "Stem " + std::to_string(i + 10));
    ASSERT_EQ(broker.groups().size(), 8u);
    ASSERT_EQ(masterId(), "rerovev:m");

    // Turning the master into a ninth stem would release the election and need a ninth group.
    const Format mono{44100.0, {"M"}};
    EXPECT_FALSE(broker.updateIdentity("rerovev:m", Role::Stem, "Other", mono));
    const auto m = broker.roleStatus("rerovev:m");
    EXPECT_EQ(m.effectiveRole, Role::Master);
    EXPECT_EQ(m.preferredRole, Role::Master);
    EXPECT_EQ(m.stemName, "Zed");
    EXPECT_EQ(m.sampleRate, 48000.0);
    EXPECT_EQ(m.labels, kStereo.labels);
    EXPECT_EQ(broker.groups().size(), 8u);

    // Without an update the ninth key simply stays ungrouped: the first eight keys keep theirs.
    master.active = false;
    EXPECT_EQ(broker.groups().size(), 8u);
    EXPECT_EQ(broker.roleStatus("rerovev:m").groupId, "");
    EXPECT_EQ(broker.roleStatus("rerovev:s7").groupId, "stem-8");
}

TEST_F(RerovevBroker, IdentityRulesRefuseBadNamesAndFormats) {
    struct Case {
        const char* what;
        std::string name;
        std::optional<Format> format;
        bool ok;
    };
    std::string twoByte;
    // Each pass appends one two-byte UTF-8 character, giving 28 characters in 56 bytes. That it is
    // accepted while 29 one-byte characters are not shows that the limit of 28 counts characters,
    // not bytes.
    for (int i = 0; i < 28; ++i) twoByte += "\xC3\xA9";
    // The labels C0 to C16 are all different, so the duplicate rule cannot be what refuses the
    // list of 17. Dropping the last one gives the largest list that is accepted.
    const std::vector<std::string> seventeen = [] {
        std::vector<std::string> labels;
        for (int i = 0; i < 17; ++i) labels.push_back("C" + std::to_string(i));
        return labels;
    }();
    const std::vector<std::string> sixteen(seventeen.begin(), seventeen.end() - 1);
    // Rows without a format test the name alone; rows with one use a valid name, so that only the
    // format can be refused. Limits are tested on both sides, such as 32 and 33 bytes for a label.
    const Case cases[] = {
        {"empty name", "", std::nullopt, false},
        {"113 bytes", std::string(113, 'x'), std::nullopt, false},
        {"tab", "Dr\tums", std::nullopt, false},
        {"DEL", "Dr\x7Fums", std::nullopt, false},
        {"28 two-byte characters", twoByte, std::nullopt, true},
        {"29 one-byte characters", std::string(29, 'x'), std::nullopt, false},
        {"28 one-byte characters", std::string(28, 'x'), std::nullopt, true},
        {"duplicate labels", "Drums", Format{48000.0, {"L", "L"}}, false},
        {"17 labels", "Drums", Format{48000.0, seventeen}, false},
        {"16 labels", "Drums", Format{48000.0, sixteen}, true},
        {"33-byte label", "Drums", Format{48000.0, {std::string(33, 'a')}}, false},
        {"32-byte label", "Drums", Format{48000.0, {std::string(32, 'a')}}, true},
        {"empty label", "Drums", Format{48000.0, {""}}, false},
        {"7,999 Hz", "Drums", Format{7999.0, {"L"}}, false},
        {"8,000 Hz", "Drums", Format{8000.0, {"L"}}, true},
        {"no labels", "Drums", Format{48000.0, {}}, false},
    };
    attach("rerovev:a");
    const Format base{96000.0, {"X"}};
    for (const Case& c : cases) {
        // Accepted rows leave their own identity behind, so each pass starts again from Base. The
        // update below also asks for Stem, which lets the checks prove that a refusal keeps the
        // old role too.
        ASSERT_TRUE(broker.updateIdentity("rerovev:a", Role::Master, "Base", base));
        EXPECT_EQ(broker.updateIdentity("rerovev:a", Role::Stem, c.name, c.format), c.ok) << c.what;
        if (!c.ok) {
            const auto source = broker.roleStatus("rerovev:a");
            EXPECT_EQ(source.stemName, "Base") << c.what;
            EXPECT_EQ(source.preferredRole, Role::Master) << c.what;
            EXPECT_EQ(source.labels, base.labels) << c.what;
        }
    }
    EXPECT_FALSE(broker.updateIdentity("rerovev:unknown", Role::Stem, "Drums", std::nullopt));
}

TEST_F(RerovevBroker, TakeClampsFramesAndFailsWithoutTouchingOut) {
    auto& a = attach("rerovev:a");
    ASSERT_TRUE(a.configure({"L", "R"}));
    ASSERT_TRUE(a.push(1024, 0.5f));

    AnalysisSnapshot window;
    // The request for 100000 frames is cut to 32768, and only the 1024 pushed frames come back. A
    // short window still counts as success here, unlike in takeGroup.
    ASSERT_TRUE(broker.take("rerovev:a", window, 100000));
    EXPECT_EQ(window.requestedFrames, 32768);
    EXPECT_EQ(window.actualFrames, 1024);
    EXPECT_FALSE(window.ready); // handed out as the feed made it; the caller decides

    AnalysisSnapshot untouched;
    // An arbitrary mark: if a failing take wrote to the snapshot, the 77 checked at the end would
    // be gone.
    untouched.generation = 77;
    // Zero frames are refused, whereas too many are clamped.
    EXPECT_FALSE(broker.take("rerovev:a", untouched, 0));
    EXPECT_FALSE(broker.take("rerovev:unknown", untouched, 512));
    // Every condition from here on is put back before the next is set, so each refusal has a
    // single cause. Leaving one in place would hide a broken check after it.
    a.active = false;
    EXPECT_FALSE(broker.take("rerovev:a", untouched, 512));
    a.active = true;
    a.capture.closing = true;
    EXPECT_FALSE(broker.take("rerovev:a", untouched, 512));
    a.capture.closing = false;
    a.capture.ready = false;
    EXPECT_FALSE(broker.take("rerovev:a", untouched, 512));
    a.capture.ready = true;
    broker.detach("rerovev:a");
    EXPECT_FALSE(broker.take("rerovev:a", untouched, 512));
    EXPECT_EQ(untouched.generation, 77u);
    EXPECT_TRUE(untouched.samples.empty());
}

class RerovevBrokerGroupTake : public RerovevBroker {
protected:
    test::FakeInstance* first = nullptr;
    test::FakeInstance* second = nullptr;

    void SetUp() override {
        first = &attachStem("rerovev:1");
        second = &attachStem("rerovev:2");
        // Both members hold 2048 frames from host position 1000, the alignment takeGroup needs.
        // The levels 0.25 and 0.5 add up to exactly 0.75 in binary, so the sum can be compared
        // without a tolerance.
        ASSERT_TRUE(first->push(2048, 0.25f, 1000));
        ASSERT_TRUE(second->push(2048, 0.5f, 1000));
    }
};

TEST_F(RerovevBrokerGroupTake, SumsMembersAndCarriesTheGroupGeneration) {
    const std::uint64_t start = group("stem-1").generation;
    second->active = false;
    // More than a check: this query makes the broker notice the inactive member. Flipping the flag
    // off and on with no query between would leave nothing to see. The take then notices the
    // return, hence start + 2.
    ASSERT_EQ(group("stem-1").generation, start + 1);
    second->active = true;
    AnalysisSnapshot sum;
    ASSERT_TRUE(broker.takeGroup("stem-1", sum, 2048));
    EXPECT_EQ(sum.generation, start + 2);
    // The sum carries the group's generation as its continuity epoch as well, so a change of
    // members shows as a break to whoever reads it.
    EXPECT_EQ(sum.continuityEpoch, start + 2);
    EXPECT_EQ(sum.actualFrames, 2048);
    EXPECT_TRUE(sum.hostMapped);
    EXPECT_EQ(sum.hostStart, 1000);
    ASSERT_EQ(sum.samples.size(), 2u * 2048u);
    for (const float s : sum.samples) ASSERT_EQ(s, 0.75f);
}

TEST_F(RerovevBrokerGroupTake, FailsWhenMembersDisagreeOrTheGroupChanges) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int frames;
    };
    // After 16 more frames the newest 1024 of the first member start at host 2040, those of the
    // second at 2024. In the last case 3e38 is finite in each member, but the sum of 6e38 exceeds
    // the float range of about 3.4e38 and becomes infinite. The request for 64 frames covers just
    // the newly pushed part.
    const Case cases[] = {
        {"another start", [&] { ASSERT_TRUE(first->push(16, 0.25f, 3048)); }, 1024},
        {"fewer frames than asked", [] {}, 4096},
        {"an unavailable channel",
         [&] {
             ASSERT_TRUE(first->push(64, 0.25f, 3048));
             ASSERT_TRUE(second->push(64, 0.5f, 3048, 1));
         },
         64},
        {"a non-finite sum",
         [&] {
             ASSERT_TRUE(first->push(64, 3e38f, 3048));
             ASSERT_TRUE(second->push(64, 3e38f, 3048));
         },
         64},
    };
    for (const Case& c : cases) {
        c.arrange();
        AnalysisSnapshot untouched;
        EXPECT_FALSE(broker.takeGroup("stem-1", untouched, c.frames)) << c.what;
        // Comparing with a default snapshot covers all compared fields, so a partial sum left
        // behind by a failed take would be caught.
        EXPECT_EQ(untouched, AnalysisSnapshot{}) << c.what;
        // Realign both members for the next case.
        ASSERT_TRUE(first->configure(kStereo.labels));
        ASSERT_TRUE(second->configure(kStereo.labels));
        ASSERT_TRUE(first->push(2048, 0.25f, 1000));
        ASSERT_TRUE(second->push(2048, 0.5f, 1000));
    }
    AnalysisSnapshot sum;
    // The realigned members succeed with the same call, so the failures above came from the
    // arranged faults and not from the setup.
    ASSERT_TRUE(broker.takeGroup("stem-1", sum, 1024));
    EXPECT_FALSE(broker.takeGroup("stem-9", sum, 1024));
}

// The group's generation changes between the member windows and the re-check.
TEST(RerovevBrokerGroupRecheck, FailsWhenTheGenerationChangedDuringTheTake) {
    // The master shares the stems' key; when it goes inactive between the member windows and the
    // re-check, it joins the group as an offline member: the online list stays, the generation moves.
    test::FakeInstance m("rerovev:0");
    test::FakeInstance a("rerovev:1");
    test::FakeInstance b("rerovev:2");
    // At -1 the clock callback does not count, which keeps the reads made during setup from
    // setting off the change.
    std::atomic<int> reads{-1}; // armed when 0: counts clock reads of the take on this thread
    const auto takingThread = std::this_thread::get_id();
    auto now = std::make_shared<std::atomic<std::int64_t>>(0);
    Broker broker([&, now] {
        // The first counted read passes. The second, after the member windows have been taken,
        // makes the master inactive just before the re-check. Reads from other threads neither
        // count nor trigger it.
        if (std::this_thread::get_id() == takingThread && reads.load() >= 0 && ++reads == 2) m.active = false;
        return now->load();
    });
    // m comes first in the list and is active when attached, so it is master by the time the two
    // stems join.
    for (test::FakeInstance* instance : {&m, &a, &b}) {
        instance->active = true;
        ASSERT_TRUE(broker.attach(instance->id, &instance->capture, &instance->active));
        ASSERT_TRUE(instance->configure(kStereo.labels));
        const Role role = instance == &m ? Role::Master : Role::Stem;
        ASSERT_TRUE(broker.updateIdentity(instance->id, role, "Drums", kStereo));
        ASSERT_TRUE(instance->push(1024, 0.25f, 0));
    }
    // Must come before arming, because this query may read the clock too and would use up a count.
    const auto before = broker.groups().at(0);
    AnalysisSnapshot untouched;
    reads = 0;
    EXPECT_FALSE(broker.takeGroup("stem-1", untouched, 1024));
    // Ties the test to a take that reads the clock exactly twice. If takeGroup gains or loses a
    // read, the trigger in the callback has to move with it.
    EXPECT_EQ(reads.load(), 2);
    EXPECT_EQ(untouched, AnalysisSnapshot{});
    const auto after = broker.groups().at(0);
    // Comparing the online list alone would miss this change: m joins as an offline member, so
    // only the generation tells the two states apart.
    EXPECT_EQ(after.onlineIds, before.onlineIds);
    EXPECT_EQ(after.generation, before.generation + 1);
}

} // namespace
