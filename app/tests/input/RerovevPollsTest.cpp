// Plain RMS and programme polls of a running Zadudiv source, and the timeline paging task, on a
// manual receiver clock and a timeline queue the test runs by hand.

#include "RerovevFixture.h"

#include <gtest/gtest.h>

namespace kirvo::test {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Timeline = FakeRoomClient::Timeline;

// A plain LAN route, as opposed to the group uid that lanRoute() picks for a group; the tests key
// the fake room's programmes by it when they change an epoch.
const std::string kLanUID = "kirvo:connect:lan|m|hall";

/// Timeline rows of programme session 7.
Timeline rows(std::uint64_t first, std::uint64_t count, bool lastPartial, std::optional<std::uint64_t> total = {}) {
    // Row indexes run from `first` to `first + count - 1`, so rows(2201, 300, true) ends with a
    // partial row 2500.
    return {7, first, count, lastPartial, total};
}

// An epoch is needed only where a test wants a LAN timeline: the shared master gets its timeline
// without one, while a LAN programme without one loses both distribution and timeline.
Room::Programme programme(std::uint64_t serial, std::optional<std::string> epoch = std::nullopt) {
    Room::Programme p;
    p.sessionSerial = serial;
    p.authorityEpoch = std::move(epoch);
    return p;
}

Room::PlainRms rms(std::string value) {
    Room::PlainRms r;
    r.value = std::move(value);
    return r;
}

/// The room's master with programme 7 (distribution, radar, plain RMS) and `timeline`.
void startMaster(RerovevFixture& f, Timeline timeline = {7, 0, 0, false, std::nullopt}) {
    f.room.programmes[kMasterUID] = programme(7);
    Room::ProgrammeDistribution distribution;
    // Has to equal the programme's serial. With 6 against 7 the poll passes on the programme and
    // radar but drops the distribution.
    distribution.sessionSerial = 7;
    f.room.distributions[kMasterUID] = distribution;
    f.room.radars[kMasterUID] = Room::ProgrammeRadar{};
    f.room.plainRmsReadings[kMasterUID] = rms("-20");
    f.room.timelines[kMasterUID] = timeline;
    f.startShared(sharedSource(kMasterUID));
}

// Starts from a shared source and turns it into a LAN one, so labels and channels are the same as
// on the shared routes and only the route flags differ.
Room::Source lanRoute(bool group = false) {
    Room::Source s = sharedSource(group ? kLanGroupUID : kLanUID);
    s.shared = false;
    s.lan = true;
    s.isGroup = group;
    s.supportsPlainRms = true;
    return s;
}

/// A LAN route the LAN receiver lists while `present`, whose reads come from the fake room
/// (the programme's epoch as `epoch`); hooks left out of `with` stay unset.
struct LanReads {
    // A false flag leaves that hook empty, which the input takes as no answer ("rms none",
    // "programme none"). Brace lists fill the flags in this order.
    bool programme = true, plainRms = true, distribution = true, radar = true, timeline = true;
};
// `present` is held by reference: the caller's bool must live as long as the hooks are called, and
// changing it after the start adds or removes the route for later pulls.
void startLan(RerovevFixture& f, const bool& present, std::optional<std::string> epoch, LanReads with = {},
              bool group = false) {
    const Room::Source route = lanRoute(group);
    f.room.programmes[route.uid] = programme(7, epoch);
    Room::ProgrammeDistribution distribution;
    distribution.sessionSerial = 7;
    f.room.distributions[route.uid] = distribution;
    f.room.radars[route.uid] = Room::ProgrammeRadar{};
    f.room.plainRmsReadings[route.uid] = rms("-30");
    // Ten complete rows, indexes 0 to 9, fit in one page, so a single task leaves the cursor at 9.
    f.room.timelines[route.uid] = {7, 0, 10, false, std::nullopt};
    RerovevHooks& h = f.base;
    // `route` is copied because it is a local that ends with this function, whereas `present` has
    // to stay linked to the caller's variable.
    h.lanSource = [&present, route](const std::string&) { return present ? std::optional(route) : std::nullopt; };
    // The lambdas below capture the room object itself through this reference, so they remain
    // valid after the function returns, for as long as `f` lives.
    FakeRoomClient& room = f.room;
    if (with.programme) h.lanProgramme = [&room](const std::string& uid) { return room.programme(uid); };
    if (with.plainRms) h.lanPlainRms = [&room](const std::string& uid) { return room.plainRms(uid); };
    if (with.distribution)
        h.lanDistribution = [&room](const std::string& uid, std::uint64_t serial, const std::string&) {
            // The hook's third argument is dropped: the fake room is asked by uid and serial
            // alone, and the timeline hook below does the same.
            return room.programmeDistribution(uid, serial);
        };
    if (with.radar)
        h.lanRadar = [&room](const std::string& uid, const Room::Programme& p) { return room.programmeRadar(uid, p); };
    if (with.timeline)
        h.lanTimeline = [&room](const std::string& uid, std::uint64_t serial, const std::string&,
                                std::optional<std::uint64_t> after,
                                std::int64_t limit) { return room.programmeTimeline(uid, serial, after, limit); };
    // Must come before start(), which finds a LAN route through the lanSource hook and refuses it
    // as offline when that hook is unset.
    f.applyHooks();
    // start() returns an error when it refuses and nothing when it succeeds, so a true value here
    // means the set-up failed.
    if (f.input->start(route.uid, 0, {})) throw std::runtime_error("LAN start failed");
}

/// One pull a second after the last, then whatever it queued on the timeline queue.
void poll(RerovevFixture& f) {
    // One second is just enough to pass the programme gate. The pull only queues the timeline
    // task; the zero advance below runs it, along with tasks queued meanwhile. Tests that need the
    // task still waiting call f.pull(1s) by itself.
    f.pull(1s);
    f.timeline.advance(0ns);
}

// One entry per fetch in call order; an empty entry is a request that starts from the first row.
std::vector<std::optional<std::uint64_t>> afterIndexes(const FakeRoomClient& room) {
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& call : room.timelineCalls) out.push_back(call.afterIndex);
    return out;
}

TEST(RerovevPolls, ProgrammeGateLetsOnePollASecondWhilePlainRmsComesEveryPull) {
    RerovevFixture f;
    startMaster(f);
    // The pulls fall at 17, 417 and 1017 ms. The last is exactly 1000 ms after the first, so the
    // gate opens at one second and not just beyond it.
    f.pull(17ms);
    f.pull(400ms); // 0.4 s after the first: held back
    f.pull(600ms); // 1.0 s after the first: let through
    EXPECT_EQ(f.room.programmeReads, 2);
    // Three plain RMS reports against two programme reports; within a pull the RMS comes first.
    EXPECT_EQ(f.polls, (Strings{"rms -20", "programme 7 distribution radar", "rms -20", "rms -20",
                                "programme 7 distribution radar"}));
}

TEST(RerovevPolls, WhatEachRouteIsAskedFor) {
    struct Case {
        const char* name;
        // Runs before the single pull, so a case may start the source and then change the room or
        // `present` to shape what that pull finds.
        std::function<void(RerovevFixture&, bool& present)> start;
        Strings polls;
        // Timeline target after the pull; empty means that the timeline has none.
        std::optional<std::uint64_t> serial;
        std::optional<std::string> epoch;
    };
    const Case cases[] = {
        {"shared stem: nothing",
         [](RerovevFixture& f, bool&) { f.startShared(sharedSource(kStemUID)); },
         {},
         std::nullopt,
         std::nullopt},
        {"shared master without a programme: nothing passed on, timeline cleared",
         [](RerovevFixture& f, bool&) {
             startMaster(f);
             // Emptied after startMaster() has filled it, so distribution, radar and timeline rows
             // are still there and the lack of a programme alone decides the result.
             f.room.programmes.clear();
         },
         {"rms -20", "programme none"},
         std::nullopt,
         std::nullopt},
        {"shared master whose distribution belongs to another session",
         [](RerovevFixture& f, bool&) {
             startMaster(f);
             f.room.distributions[kMasterUID].sessionSerial = 6;
         },
         {"rms -20", "programme 7 radar"},
         7,
         std::nullopt},
        {"LAN route with an epoch: every read, timeline target with the epoch",
         [](RerovevFixture& f, bool& present) { startLan(f, present, "e1"); },
         {"rms -30", "programme 7 distribution radar"},
         7,
         "e1"},
        {"LAN programme without an epoch: no distribution, timeline cleared",
         [](RerovevFixture& f, bool& present) { startLan(f, present, std::nullopt); },
         {"rms -30", "programme 7 radar"},
         std::nullopt,
         std::nullopt},
        {"LAN hooks unset: nothing passed on",
         [](RerovevFixture& f, bool& present) {
             // lanSource stays set, so the start succeeds and the route is still listed; it is the
             // reads that have no hook.
             startLan(f, present, "e1", {false, false, false, false, false});
         },
         {"rms none", "programme none"},
         std::nullopt,
         std::nullopt},
        {"LAN group: nothing",
         [](RerovevFixture& f, bool& present) { startLan(f, present, "e1", {}, true); },
         {},
         std::nullopt,
         std::nullopt},
        {"LAN route gone: plain RMS and programme passed on as nothing",
         [](RerovevFixture& f, bool& present) {
             startLan(f, present, "e1");
             // The mirror of the case before last: every read hook is set, but the route is no
             // longer listed, and the reports are the same as with no hooks.
             present = false;
         },
         {"rms none", "programme none"},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case, so poll logs and sessions do not carry over.
        RerovevFixture f;
        bool present = true;
        c.start(f, present);
        f.pull();
        EXPECT_EQ(f.polls, c.polls);
        const auto timeline = f.input->rerovevTimeline();
        EXPECT_EQ(timeline.serial, c.serial);
        EXPECT_EQ(timeline.epoch, c.epoch);
        // The timeline queue has not been advanced, so a task queued by the pull is still waiting.
        // The flag is therefore set on queueing, not when the task runs.
        EXPECT_EQ(timeline.inFlight, c.serial.has_value());
    }
}

TEST(RerovevPolls, LanProgrammeLosingItsEpochOrRouteClearsTheTimeline) {
    RerovevFixture f;
    bool present = true;
    startLan(f, present, "e1");
    poll(f);
    EXPECT_EQ(f.input->rerovevTimeline().cursor, 9u);
    // The serial remains 7, so the epoch alone makes this a new target. Had the cursor been kept,
    // the second fetch would ask for rows after 9 instead of from the start.
    f.room.programmes[kLanUID].authorityEpoch = "e2"; // a new epoch restarts from the first row
    poll(f);
    EXPECT_EQ(afterIndexes(f.room), (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt}));
    f.room.programmes[kLanUID].authorityEpoch.reset();
    // A bare pull will do: the target is cleared in the pull itself, without the timeline queue.
    f.pull(1s);
    EXPECT_EQ(f.input->rerovevTimeline().serial, std::nullopt);
    // Gives the timeline a target again, so that losing the route has something to clear.
    f.room.programmes[kLanUID].authorityEpoch = "e2";
    poll(f);
    present = false;
    f.pull(1s);
    EXPECT_EQ(f.input->rerovevTimeline().serial, std::nullopt);
    // The pull that clears the target queues no task either.
    EXPECT_EQ(f.timeline.pending(), 0u);
}

TEST(RerovevTimeline, Paging) {
    struct Case {
        const char* name;
        Timeline timeline;
        int polls;
        // Counted over all polls of the case, not per poll.
        std::size_t fetches;
        std::optional<std::uint64_t> lastAfter;
        std::optional<std::uint64_t> cursor;
    };
    // A full page of 1024 rows leads to another fetch, a shorter one ends the task. Rows 0 to 1499
    // come as 0-1023 and, after 1023, 1024-1499. A task stops after 100 pages, at row 102399, and
    // the next poll fetches the last ten. Over a final partial row the cursor stays one behind:
    // with 2500 partial it holds 2499, so 2500 is read again. With a total of 9, partial row 4 is
    // not the last and is passed.
    const Case cases[] = {
        {"300 rows ending at a partial second equal to the total: it comes again", rows(2201, 300, true), 2, 2, 2499,
         2499},
        {"1024 complete rows: the next page at once", rows(0, 1500, false), 1, 2, 1023, 1499},
        {"a lone partial second at index 0: the cursor stays none", rows(0, 1, true), 2, 2, std::nullopt, std::nullopt},
        {"1024 complete rows, then an empty page", rows(0, 1024, false), 1, 2, 1023, 1023},
        {"100 pages, then the next poll goes on", rows(0, 102'410, false), 2, 101, 102'399, 102'409},
        {"a partial second that is not the last of the total is passed", rows(0, 5, true, 9), 1, 1, std::nullopt, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RerovevFixture f;
        startMaster(f, c.timeline);
        for (int i = 0; i < c.polls; ++i) poll(f);
        const auto after = afterIndexes(f.room);
        ASSERT_EQ(after.size(), c.fetches);
        EXPECT_EQ(after.front(), std::nullopt);
        EXPECT_EQ(after.back(), c.lastAfter);
        for (const auto& call : f.room.timelineCalls) EXPECT_EQ(call.limit, 1024);
        const auto timeline = f.input->rerovevTimeline();
        EXPECT_EQ(timeline.cursor, c.cursor);
        EXPECT_FALSE(timeline.inFlight);
    }
}

TEST(RerovevTimeline, OneTaskInFlightAtATime) {
    RerovevFixture f;
    startMaster(f, rows(0, 3000, true));
    // The second pull passes the one-second gate as well, so it is the in-flight flag that keeps a
    // second task off the queue.
    f.pull(1s);
    f.pull(1s); // the first task has not run yet
    EXPECT_EQ(f.timeline.pending(), 1u);
    f.timeline.advance(0ns);
    // The one task reads 0-1023, 1024-2047 and 2048-2999. Row 2999 is partial, so the cursor stops
    // at 2998.
    EXPECT_EQ(f.polls.back(), "page 2048-2999");
    EXPECT_EQ(f.input->rerovevTimeline().cursor, 2998u);
}

TEST(RerovevTimeline, SessionSerialChangingMidTaskStopsItAndTheNextPollStartsOver) {
    RerovevFixture f;
    startMaster(f, rows(0, 3000, false));
    f.room.onTimelineFetch = [&f](const FakeRoomClient::TimelineCall& call) {
        if (call.sessionSerial != 7) return;
        f.room.onTimelineFetch = nullptr;
        f.room.programmes[kMasterUID].sessionSerial = 8;
        // Pulling from inside the fetch makes the poll see serial 8, move the timeline to it and
        // queue a new task before the old page has returned.
        f.pull(1s); // the next programme poll, while the page is on its way
    };
    poll(f);
    // The page of the old session was never handed on and no further page of it was asked for.
    for (const auto& line : f.polls) EXPECT_NE(line.rfind("page", 0), 0u) << line;
    // One call from the interrupted task and one from the task queued during it, both run by the
    // same poll(). The second asks for serial 8 while the fake rows still belong to 7, so it
    // brings no page and leaves the cursor empty.
    ASSERT_EQ(f.room.timelineCalls.size(), 2u);
    EXPECT_EQ(f.room.timelineCalls[1].sessionSerial, 8u);
    EXPECT_EQ(f.room.timelineCalls[1].afterIndex, std::nullopt);
    // Now the rows match the new serial, and the third call starts from the first row again.
    f.room.timelines[kMasterUID].sessionSerial = 8;
    poll(f);
    EXPECT_EQ(f.room.timelineCalls[2].afterIndex, std::nullopt);
    EXPECT_EQ(f.polls.back(), "page 2048-2999");
    EXPECT_EQ(f.input->rerovevTimeline().cursor, 2999u);
}

TEST(RerovevTimeline, MissingLanTimelineHookEndsTheTaskWithoutMovingTheCursor) {
    RerovevFixture f;
    bool present = true;
    LanReads reads;
    // The other LAN reads stay, so the programme still gives the timeline a target and a task is
    // queued; only the fetch has nothing to call.
    reads.timeline = false;
    startLan(f, present, "e1", reads);
    poll(f);
    const auto timeline = f.input->rerovevTimeline();
    EXPECT_FALSE(timeline.inFlight);
    EXPECT_EQ(timeline.cursor, std::nullopt);
    // The target survives the failed task, which lets the next poll try again.
    EXPECT_EQ(timeline.serial, 7u);
    poll(f); // the flag is clear: the next poll queues again
    EXPECT_EQ(f.timeline.ran, 2u);
    EXPECT_TRUE(f.room.timelineCalls.empty());
}

TEST(RerovevTimeline, HooksMayCallBackIntoTheInput) {
    RerovevFixture f;
    std::uint64_t seen = 0;
    // Called during the pull. A lock held by the input around this hook and needed by
    // currentSession() would make the test hang.
    f.base.onRerovevProgramme = [&](const std::string&, std::uint64_t, const auto&, const auto&, const auto&) {
        seen = f.input->currentSession();
    };
    f.base.onRerovevTimelinePage = [&](const std::string&, std::uint64_t session, const auto&) {
        EXPECT_EQ(f.input->currentSession(), session);
        f.input->stop(); // clears the timeline from inside the page hook
    };
    f.applyHooks();
    startMaster(f, rows(0, 3000, false));
    // Taken before the poll, because the page hook stops the input and currentSession() is 0 after
    // that.
    const std::uint64_t session = f.input->currentSession();
    poll(f);
    EXPECT_EQ(seen, session);
    EXPECT_FALSE(f.input->running());
    // 3000 rows would take three fetches; stopping in the hook of the first page ends the task
    // there.
    EXPECT_EQ(f.room.timelineCalls.size(), 1u);
    const auto timeline = f.input->rerovevTimeline();
    EXPECT_EQ(timeline.serial, std::nullopt);
    EXPECT_FALSE(timeline.inFlight);
}

} // namespace
} // namespace kirvo::test
