/*
 * Drives a room authority through attach, update, touch, detach and tick, and checks who is
 * master, how publishers are grouped and which calls are refused. Times are passed in explicitly,
 * so a limit can be hit to the exact nanosecond. Publishers come from one helper that derives the
 * connection from the id, and the calls that change a publisher have to repeat that connection.
 * The stateful tests each build their own authorities with groupIdentifier as the id function,
 * while the last two check validation and the group hash directly.
 */
#include "room/RerovevRoomAuthority.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using Authority = RerovevRoomAuthority;
using Role = Authority::Role;
// Times are whole nanoseconds, so 1500 * ms is one and a half seconds and adding 1 is the smallest
// possible step past a limit.
constexpr std::int64_t ms = 1'000'000;
constexpr std::int64_t s = 1'000'000'000;

// The defaults give a valid, active master candidate. The connection is always "socket-" plus the
// id, which lets tests rebuild it for update, touch and detach. Publishers that keep the default
// stem and rate share one group key, so tests that need separate groups must pass different stems.
Authority::Publisher publisher(const std::string& id, Role role = Role::Master, bool active = true,
                               const std::string& stem = "Stem 1", double rate = 48000.0) {
    Authority::Publisher p;
    p.id = id;
    p.connection = "socket-" + id;
    p.preferredRole = role;
    p.stemName = stem;
    p.format = {rate, {"L", "R"}};
    p.active = active;
    return p;
}

// The result points into the given vector and is valid only as long as that vector lives. It is
// null when the id is absent, so a caller that dereferences it must know the source is there.
const Authority::Source* findSource(const std::vector<Authority::Source>& sources, const std::string& id) {
    for (const auto& source : sources)
        if (source.id == id) return &source;
    return nullptr;
}

// One authority carries its state through the whole table, so the order of the steps and their
// rising times matter. B attaches second and waits as standby. When A turns into a stem at 100 ms,
// the hold-off runs to 1,100 ms: one nanosecond earlier there is still no master, and at 1,100 ms
// the tick elects B.
TEST(RoomAuthority, ElectionHoldOffFollowsTheTimeline) {
    Authority authority(groupIdentifier);
    enum class Op { AttachMaster, PreferStem, Tick, Detach };
    struct Step {
        Op op;
        const char* who;
        std::int64_t at;
        // Expected master after the step, empty when there is none.
        const char* master;
        // Whether holdUntil() must still hold a value after the step.
        bool holdOff;
        const char* standby; // expected standby publisher, or ""
    };
    const std::vector<Step> steps = {
        {Op::AttachMaster, "A", 0, "A", false, ""}, // the very first election has no hold-off
        {Op::AttachMaster, "B", 0, "A", false, "B"},
        {Op::Tick, "", 50 * ms, "A", false, "B"},       // an older eligible publisher keeps waiting
        {Op::PreferStem, "A", 100 * ms, "", true, "B"}, // loss with a candidate: one second without master
        {Op::Tick, "", 100 * ms + s - 1, "", true, "B"},
        {Op::Tick, "", 100 * ms + s, "B", false, ""},       // the hold-off has ended
        {Op::Detach, "B", 1500 * ms, "", false, ""},        // loss without candidate: no hold-off remains
        {Op::AttachMaster, "C", 1600 * ms, "C", false, ""}, // elected at once
    };
    for (const auto& step : steps) {
        // Without the trace a failed check would not tell which row of the table it belongs to.
        SCOPED_TRACE(testing::Message() << "at " << step.at << " ns, publisher " << step.who);
        switch (step.op) {
        case Op::AttachMaster:
            ASSERT_TRUE(authority.attach(publisher(step.who), step.at));
            break;
        case Op::PreferStem:
            // An update passes the complete publisher, here the same one with only its preferred
            // role changed.
            ASSERT_TRUE(authority.update(step.who, std::string("socket-") + step.who, publisher(step.who, Role::Stem),
                                         step.at));
            break;
        case Op::Tick:
            authority.tick(step.at);
            break;
        case Op::Detach:
            ASSERT_TRUE(authority.detach(step.who, std::string("socket-") + step.who, step.at));
            break;
        }
        EXPECT_EQ(authority.masterId(), step.master);
        EXPECT_EQ(authority.holdUntil().has_value(), step.holdOff);
        // The three per-source views must agree with masterId(): only the master has the effective
        // role Master, and only the master has no group. An empty expected master matches no
        // source, so during the hold-off every source, the former master included, must be in a
        // group.
        for (const auto& source : authority.sources()) {
            EXPECT_EQ(source.effectiveRole == Role::Master, source.id == step.master) << source.id;
            EXPECT_EQ(source.standby, source.id == step.standby) << source.id;
            EXPECT_EQ(source.groupId.empty(), source.id == step.master) << source.id;
        }
    }
}

TEST(RoomAuthority, SeventeenthAttachIsRefusedAndSequencesKeepGrowing) {
    Authority authority(groupIdentifier);
    for (int i = 0; i < 16; ++i) ASSERT_TRUE(authority.attach(publisher("p" + std::to_string(i), Role::Stem), 0));
    // A refusal for lack of room uses up no sequence number. p0 to p15 hold 1 to 16, so p16 gets
    // 17 once p3 has left, and the number p3 held is not given out again.
    EXPECT_FALSE(authority.attach(publisher("p16", Role::Stem), 0));
    EXPECT_EQ(authority.size(), 16u);
    ASSERT_TRUE(authority.detach("p3", "socket-p3", 0));
    ASSERT_TRUE(authority.attach(publisher("p16", Role::Stem), 0));
    EXPECT_EQ(authority.slot("p16")->sequence, 17u);
    // The same id from another connection is refused too.
    auto twin = publisher("p16", Role::Stem);
    twin.connection = "socket-other";
    // Frees a place first, leaving 15 publishers, so that the refusal below can only come from the
    // id being taken and not from the limit of 16.
    ASSERT_TRUE(authority.detach("p0", "socket-p0", 0));
    EXPECT_FALSE(authority.attach(twin, 0));
}

TEST(RoomAuthority, NinthGroupIsRefusedAndLeavesEverythingAsBefore) {
    Authority authority(groupIdentifier);
    // The master belongs to no group, so its own stem name does not count towards the eight groups
    // formed by the stems below.
    ASSERT_TRUE(authority.attach(publisher("m", Role::Master, true, "Master stem"), 0));
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(
            authority.attach(publisher("s" + std::to_string(i), Role::Stem, true, "Stem " + std::to_string(i)), 0));
    ASSERT_EQ(authority.groups().size(), 8u);

    // An attach that would form a ninth group.
    EXPECT_FALSE(authority.attach(publisher("s8", Role::Stem, true, "Stem 8"), 0));
    EXPECT_EQ(authority.slot("s8"), nullptr);

    // The master leaving its role would turn its own key into a ninth group.
    const auto before = authority.sources();
    // The time differs from the attach time on purpose: had the refused update been applied even
    // in part, touched would have moved from 0 to 5 s or the publisher would have become inactive.
    EXPECT_FALSE(authority.update("m", "socket-m", publisher("m", Role::Master, false, "Master stem"), 5 * s));
    EXPECT_EQ(authority.masterId(), "m");
    EXPECT_FALSE(authority.holdUntil().has_value());
    EXPECT_EQ(authority.slot("m")->touched, 0);
    EXPECT_TRUE(authority.slot("m")->publisher.active);
    EXPECT_EQ(authority.sources().size(), before.size());
    EXPECT_EQ(authority.groups().size(), 8u);

    // A member joining an existing key is fine, and the refused attach's sequence is not reused.
    ASSERT_TRUE(authority.attach(publisher("s9", Role::Stem, true, "Stem 0"), 0));
    // m holds 1 and s0 to s7 hold 2 to 9. The attach of s8, refused for its group, used up 10,
    // unlike a refusal at the publisher limit, which uses up none.
    EXPECT_EQ(authority.slot("s9")->sequence, 11u);
}

// The age limit is inclusive: at exactly 3 s the publisher stays, one nanosecond later it is gone.
// A tick from before the attach, at -1, must not remove it either.
TEST(RoomAuthority, SilentPublisherAgesOutAfterExactlyThreeSeconds) {
    struct Case {
        std::int64_t tickAt;
        bool survives;
    };
    for (const Case c : {Case{3 * s, true}, Case{3 * s + 1, false}, Case{-1, true}}) {
        Authority authority(groupIdentifier);
        ASSERT_TRUE(authority.attach(publisher("A"), 0));
        authority.tick(c.tickAt);
        EXPECT_EQ(authority.slot("A") != nullptr, c.survives) << c.tickAt;
        // A is the only publisher, so the master has to disappear together with it.
        EXPECT_EQ(authority.masterId().empty(), !c.survives) << c.tickAt;
    }
}

// The steps build on each other on one authority. Each expectation is checked twice, against
// copies of the views taken before the step and against the revision, so a revision that moves
// without a visible change fails just like one that stays put.
TEST(RoomAuthority, TheRevisionMovesWithEveryChangeOfTheViews) {
    Authority authority(groupIdentifier);
    // A second authority with a publisher of its own. Its revision must differ from the first
    // one's after every step, so a revision seen on one authority is not mistaken for one of the
    // other.
    Authority other(groupIdentifier);
    ASSERT_TRUE(other.attach(publisher("A"), 0));
    auto invalid = publisher("C");
    invalid.format.labels = {"L", "L"};
    // The last tick, at 10 s, comes 8 s after the last call for A, well past the 3 s limit, while
    // the quiet tick comes only 1 s after the heartbeat.
    const struct {
        const char* step;
        // The ASSERT macros return from the enclosing function, which must return void. Inside
        // these lambdas they leave only the step, and the loop goes on to its checks.
        std::function<void()> run;
        bool changes;
    } steps[] = {
        {"attach", [&] { ASSERT_TRUE(authority.attach(publisher("A"), 0)); }, true},
        {"heartbeat", [&] { ASSERT_TRUE(authority.touch("A", "socket-A", 1 * s)); }, false},
        {"quiet tick", [&] { authority.tick(2 * s); }, false},
        {"refused attach", [&] { ASSERT_FALSE(authority.attach(invalid, 2 * s)); }, false},
        {"second attach", [&] { ASSERT_TRUE(authority.attach(publisher("B", Role::Stem), 2 * s)); }, true},
        {"update", [&] { ASSERT_TRUE(authority.update("A", "socket-A", publisher("A", Role::Stem), 2 * s)); }, true},
        {"detach", [&] { ASSERT_TRUE(authority.detach("B", "socket-B", 2 * s)); }, true},
        {"ageing tick", [&] { authority.tick(10 * s); }, true},
    };
    for (const auto& step : steps) {
        const std::uint64_t before = authority.revision();
        const auto sources = authority.sources();
        const auto groups = authority.groups();
        step.run();
        // The sizes are compared first because std::equal is given no end for the second range and
        // would read past it if a source had gone.
        const bool viewsChanged = sources.size() != authority.sources().size() ||
                                  !std::equal(sources.begin(), sources.end(), authority.sources().begin(),
                                              [](const auto& a, const auto& b) {
                                                  return static_cast<const Authority::Publisher&>(a) == b &&
                                                         a.effectiveRole == b.effectiveRole && a.groupId == b.groupId;
                                              }) ||
                                  groups.size() != authority.groups().size();
        EXPECT_EQ(viewsChanged, step.changes) << step.step;
        EXPECT_EQ(authority.revision() != before, step.changes) << step.step;
        EXPECT_NE(authority.revision(), other.revision()) << step.step;
    }
}

TEST(RoomAuthority, OnlyTheAttachingConnectionMayChangeAPublisher) {
    Authority authority(groupIdentifier);
    ASSERT_TRUE(authority.attach(publisher("A"), 0));
    // Keeps the id and changes only the role. Applied by mistake, it would cost A the master's
    // place, which the masterId() check below would show.
    auto renamed = publisher("A", Role::Stem);
    EXPECT_FALSE(authority.touch("A", "socket-x", 1 * s));
    EXPECT_FALSE(authority.detach("A", "socket-x", 1 * s));
    EXPECT_FALSE(authority.update("A", "socket-x", renamed, 1 * s));
    // Here the connection is right but the publisher carries another id: an update cannot rename
    // what is attached.
    auto otherId = renamed;
    otherId.id = "B";
    EXPECT_FALSE(authority.update("A", "socket-A", otherId, 1 * s));
    // None of the four refused calls at 1 s may count as a sign of life, or a foreign connection
    // could keep a publisher from ageing out.
    EXPECT_EQ(authority.slot("A")->touched, 0);
    EXPECT_EQ(authority.masterId(), "A");
    EXPECT_TRUE(authority.touch("A", "socket-A", 2 * s));
    EXPECT_EQ(authority.slot("A")->touched, 2 * s);
}

// z attaches before a, so a member list sorted by id would fail. The generation is 1 when the
// group forms and grows by one when a joins and again when z goes inactive.
TEST(RoomAuthority, GroupListsFollowAttachOrderAndActivity) {
    Authority authority(groupIdentifier);
    ASSERT_TRUE(authority.attach(publisher("z", Role::Stem), 0));
    ASSERT_TRUE(authority.attach(publisher("a", Role::Stem), 0));
    auto groups = authority.groups();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].memberIds, (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(groups[0].generation, 2u);
    const std::string id = groups[0].id;

    // An inactive publisher leaves the online list but stays attached, and its going offline alone
    // raises the generation.
    ASSERT_TRUE(authority.update("z", "socket-z", publisher("z", Role::Stem, false), 0));
    groups = authority.groups();
    EXPECT_EQ(groups[0].onlineIds, (std::vector<std::string>{"a"}));
    EXPECT_EQ(groups[0].generation, 3u);
    authority.tick(1); // nothing changed: the generation stays
    EXPECT_EQ(authority.groups()[0].generation, 3u);

    // Gone and formed again: generation 1, the same id.
    ASSERT_TRUE(authority.detach("z", "socket-z", 0));
    ASSERT_TRUE(authority.detach("a", "socket-a", 0));
    EXPECT_TRUE(authority.groups().empty());
    // The id depends on the key alone, so the same stem, rate and labels give the same id again,
    // while the generation count starts afresh.
    ASSERT_TRUE(authority.attach(publisher("a", Role::Stem), 0));
    ASSERT_EQ(authority.groups().size(), 1u);
    EXPECT_EQ(authority.groups()[0].id, id);
    EXPECT_EQ(authority.groups()[0].generation, 1u);
    EXPECT_EQ(findSource(authority.sources(), "a")->groupId, id);
}

TEST(RoomAuthority, PublisherValidation) {
    // Four bytes but one code point, which shows that the stem name limit counts code points: 28
    // of them take 112 bytes and pass, while one more letter makes 29 and fails.
    const std::string fourByte = "\xF0\x9F\x8E\xB5"; // U+1F3B5
    std::string name28, name29;
    for (int i = 0; i < 28; ++i) name28 += fourByte;
    name29 = name28 + "a";
    struct Case {
        const char* what;
        // Lambdas without captures convert to a plain function pointer, so text built at run time,
        // such as name28, has to come in through arg.
        void (*mutate)(Authority::Publisher&, const std::string&);
        std::string arg;
        bool valid;
    };
    // Each row changes one field of a publisher that is valid otherwise, so a failing row points
    // to a single rule. Stem names must be well-formed UTF-8: overlong, cut-off and surrogate
    // sequences are refused. A tab is refused too, but U+0085 is accepted.
    const std::vector<Case> cases = {
        {"default test publisher", [](Authority::Publisher&, const std::string&) {}, "", true},
        {"28 four-byte code points", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, name28,
         true},
        {"29 code points", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, name29, false},
        {"tab in stem name", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, "A\tB", false},
        {"overlong encoding", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, "\xC0\xAF", false},
        {"truncated sequence", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, "ab\xE2\x82",
         false},
        {"surrogate", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, "\xED\xA0\x80", false},
        {"C1 control accepted", [](Authority::Publisher& p, const std::string& a) { p.stemName = a; }, "\xC2\x85",
         true},
        {"duplicate label",
         [](Authority::Publisher& p, const std::string&) {
             p.format.labels = {"L", "R", "L"};
         },
         "", false},
        {"33-byte label", [](Authority::Publisher& p, const std::string&) { p.format.labels = {std::string(33, 'L')}; },
         "", false},
        {"17 labels",
         [](Authority::Publisher& p, const std::string&) {
             // The names c0 to c16 all differ, so it is the number of labels that is refused and
             // not a duplicate.
             p.format.labels.clear();
             for (int i = 0; i < 17; ++i) p.format.labels.push_back("c" + std::to_string(i));
         },
         "", false},
        {"rate 7,999.9", [](Authority::Publisher& p, const std::string&) { p.format.sampleRate = 7999.9; }, "", false},
        {"rate 192,000.1", [](Authority::Publisher& p, const std::string&) { p.format.sampleRate = 192000.1; }, "",
         false},
        {"slash in id", [](Authority::Publisher& p, const std::string&) { p.id = "a/b"; }, "", false},
        {"129-byte connection",
         [](Authority::Publisher& p, const std::string&) { p.connection = std::string(129, 'c'); }, "", false},
        {"65-byte room", [](Authority::Publisher& p, const std::string&) { p.roomId = std::string(65, 'r'); }, "",
         false},
        {"space in label", [](Authority::Publisher& p, const std::string&) { p.format.labels = {"L R"}; }, "", false},
    };
    for (const auto& c : cases) {
        // The id contains a colon, a hyphen, an underscore and a dot, so the first row also shows
        // that these are allowed, unlike the slash.
        auto p = publisher("rerovev:1234-abcd_X.y");
        c.mutate(p, c.arg);
        EXPECT_EQ(Authority::valid(p), c.valid) << c.what;
    }
}

TEST(RoomAuthority, GroupIdentifierHashesTheKey) {
    Authority::Group group;
    group.roomId = "local";
    group.name = "Dialog";
    group.sampleRate = 48000.0;
    group.labels = {"L", "R"};
    // The literal pins the exact result. A change in how the key is put together would change the
    // ids of existing groups and fails here, even if ids still agreed with each other.
    const std::string expected = "stem-key-6353a1038b9692bda5d483b11a4cafa72d62588b95bfe17a409d437e6430a682";
    EXPECT_EQ(groupIdentifier(group), expected);
    group.memberIds = {"x"};
    group.generation = 9;
    EXPECT_EQ(groupIdentifier(group), expected); // members and generation are not hashed
    // The order of the labels is part of the key: the same two labels swapped make another group.
    group.labels = {"R", "L"};
    EXPECT_NE(groupIdentifier(group), expected);
}

} // namespace
} // namespace kirvo
