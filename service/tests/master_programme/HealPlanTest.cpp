// "HEALPLAN" and "HEALAPPLY": the request line, the pins, the outcomes and the reply shapes.

#include <gtest/gtest.h>

#include <regex>

#include "HealRoom.h"
#include "master_services/HealPlanRequest.h"

namespace kirvo::programme_testing {
namespace {

/// A heal plan line over the master "src" with pins that hold after `feedHops`.
struct PlanLine {
    // Also picks the handler's mode: `ask` requests a commit when this is HEALAPPLY.
    std::string word = "HEALPLAN";
    std::string serial;
    std::string epoch;
    std::string generation = "1";
    std::string ingesterRevision;
    std::string first;
    std::string end;
    // Split by colons: the frame base, a field left at 0 in these tests, the drop flag, the origin
    // in seconds, and a host part that must be "-" in a request.
    std::string timecode = "25:0:0:3600:-";
    std::string selectionRevision = "1";
    bool native = false;

    // The parser goes by position, so the order matters: eleven fields, plus a twelfth "C" for a
    // window on the native clock.
    std::vector<std::string> fields() const {
        std::vector<std::string> f{word,  "M", "src",    serial,           epoch, generation, ingesterRevision,
                                   first, end, timecode, selectionRevision};
        if (native) f.push_back("C");
        return f;
    }
};

/// A timecode line over programme seconds [firstSeconds, endSeconds) with the room's live pins.
PlanLine lineFor(ProgrammeRoom& room, double firstSeconds, double endSeconds) {
    // The pins are read at the moment of the call, so build the line after feeding hops and before
    // any commit. The generation and selection revision keep their default of 1.
    RerovevMasterProgramme& p = room.programme();
    const ProgrammeHealWindow w = timecodeWindow(firstSeconds, endSeconds);
    PlanLine line;
    line.serial = std::to_string(p.view.sessionSerial);
    line.epoch = room.state.resetAuthorityEpoch;
    line.ingesterRevision = std::to_string(p.ingester->revision());
    line.first = std::to_string(w.firstFrame);
    line.end = std::to_string(w.endFrame);
    return line;
}

// Calls the handler directly, without a socket. An empty scope stands for a request not bound to a
// room.
std::string ask(ProgrammeRoom& room, const PlanLine& line, const std::string& scope = {}) {
    return room.services.healPlanReply(room.state, line.fields(), line.word == "HEALAPPLY", scope);
}

/// The value of `key` in a reply line (text up to the next comma or closing brace).
std::string valueOf(const std::string& reply, const std::string& key) {
    // Finds the first occurrence only: "host" occurs in both timeline rows, and the first row's
    // value is returned.
    const std::size_t at = reply.find("\"" + key + "\":");
    if (at == std::string::npos) return "<absent>";
    // Skips the key, its two quotes and the colon, hence the 3. String values keep their quotes,
    // so tests compare with "\"15\"" for text and "2" for a bare number.
    const std::size_t from = at + key.size() + 3;
    // An object is returned with both braces. The search stops at the first closing brace, so this
    // suits objects that hold no other object.
    const std::size_t to = reply[from] == '{' ? reply.find('}', from) + 1 : reply.find_first_of(",}", from);
    return reply.substr(from, to - from);
}

/// The reply's keys in order, nested ones included.
std::string keysOf(const std::string& reply) {
    std::string keys;
    // The colon after the closing quote is what marks a key; a string value such as "Ok" is
    // followed by a comma or brace and is not matched.
    static const std::regex key("\"([A-Za-z]+)\":");
    for (auto it = std::sregex_iterator(reply.begin(), reply.end(), key); it != std::sregex_iterator(); ++it)
        keys += (*it)[1].str() + " ";
    return keys;
}

TEST(HealPlan, RequestLines) {
    PlanLine good;
    good.serial = "1";
    good.epoch = "42";
    good.ingesterRevision = "3";
    // Frames count from the origin: (3600 + 1) * 25 = 90,025 and (3600 + 3) * 25 = 90,075, the
    // programme seconds 1 to 3.
    good.first = "90025";
    good.end = "90075";
    struct Case {
        const char* name;
        void (*change)(PlanLine&);
        bool accepted;
    };
    // Each case changes one thing in a good line. The end may reach one full day and no further:
    // 86,400 seconds at 25 frames are 2,160,000.
    const std::vector<Case> cases{
        {"as it is", [](PlanLine&) {}, true},
        {"native", [](PlanLine& l) { l.native = true; }, true},
        {"timecode -", [](PlanLine& l) { l.timecode = "-"; }, false},
        {"no origin", [](PlanLine& l) { l.timecode = "25:0:0:-:-"; }, false},
        {"a host part", [](PlanLine& l) { l.timecode = "25:0:0:3600:0"; }, false},
        {"a fractional origin", [](PlanLine& l) { l.timecode = "25:0:0:3600.5:-"; }, true},
        {"end 2,160,000 at 25", [](PlanLine& l) { l.end = "2160000"; }, true},
        {"end 2,160,001 at 25", [](PlanLine& l) { l.end = "2160001"; }, false},
        {"end 2,589,408 at 30 drop",
         [](PlanLine& l) {
             // Drop counting skips two numbers in each minute except every tenth: 30 * 86,400 =
             // 2,592,000, less 2 for each of 1,296 minutes, is 2,589,408.
             l.timecode = "30:0:1:3600:-";
             l.end = "2589408";
         },
         true},
        {"end 2,589,409 at 30 drop",
         [](PlanLine& l) {
             l.timecode = "30:0:1:3600:-";
             l.end = "2589409";
         },
         false},
        {"drop at 25", [](PlanLine& l) { l.timecode = "25:0:1:3600:-"; }, false},
        {"an empty timecode window", [](PlanLine& l) { l.end = l.first; }, false},
        {"an empty native window",
         [](PlanLine& l) {
             // An empty window parses on the native clock, while the same pair of equal frames is
             // refused as timecode.
             l.native = true;
             l.end = l.first;
         },
         true},
        {"serial 0", [](PlanLine& l) { l.serial = "0"; }, false},
        {"generation 0", [](PlanLine& l) { l.generation = "0"; }, false},
        {"ingester revision 0", [](PlanLine& l) { l.ingesterRevision = "0"; }, false},
        {"selection revision 0", [](PlanLine& l) { l.selectionRevision = "0"; }, false},
        {"a signed frame", [](PlanLine& l) { l.first = "+90025"; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so changes do not add up.
        PlanLine line = good;
        c.change(line);
        HealPlanRequest request;
        EXPECT_EQ(parseHealPlanRequest(line.fields(), request), c.accepted);
    }
    HealPlanRequest request;
    std::vector<std::string> f = good.fields();
    f[1] = "S";
    EXPECT_FALSE(parseHealPlanRequest(f, request));
    f = good.fields();
    // Twelve fields are accepted only when the last is "C".
    f.push_back("X");
    EXPECT_FALSE(parseHealPlanRequest(f, request));
    // The first removal takes the "X" off again and the second takes the selection revision,
    // leaving ten fields.
    f.pop_back();
    f.pop_back();
    EXPECT_FALSE(parseHealPlanRequest(f, request));

    ProgrammeRoom room;
    PlanLine bad = good;
    bad.timecode = "-";
    // A line that does not parse gets a plain error line, not a JSON reply with a plan status.
    EXPECT_EQ(ask(room, bad), "ERR invalid\n");
}

TEST(HealPlan, Pins) {
    ProgrammeRoom room;
    Client& master = room.publisher("src", "M", "room1");
    // A second publisher in room2 makes the last case a scope that exists but does not contain the
    // master.
    room.publisher("other", "S", "room2");
    feedHops(master, 0, 40);
    // One line and one room serve all cases, because a plan leaves the pins as they were.
    const PlanLine line = lineFor(room, 1.0, 3.0);
    struct Case {
        const char* name;
        void (*change)(PlanLine&);
        const char* status;
        const char* scope;
    };
    // The ingester revision is compared by order: one below the live value passes and one above is
    // stale. The older case needs a live revision of at least 2, since 0 would not parse.
    // Appending "0" to the serial or epoch keeps it a number but makes it a different one.
    const std::vector<Case> cases{
        {"as they are", [](PlanLine&) {}, "Ok", ""},
        {"an older ingester revision",
         [](PlanLine& l) { l.ingesterRevision = std::to_string(std::stoull(l.ingesterRevision) - 1); }, "Ok", ""},
        {"a newer ingester revision",
         [](PlanLine& l) { l.ingesterRevision = std::to_string(std::stoull(l.ingesterRevision) + 1); }, "StaleIdentity",
         ""},
        {"another origin", [](PlanLine& l) { l.timecode = "25:0:0:3601:-"; }, "StaleIdentity", ""},
        {"another base", [](PlanLine& l) { l.timecode = "30:0:0:3600:-"; }, "StaleIdentity", ""},
        {"another selection revision", [](PlanLine& l) { l.selectionRevision = "2"; }, "StaleIdentity", ""},
        {"another serial", [](PlanLine& l) { l.serial += "0"; }, "StaleIdentity", ""},
        {"another generation", [](PlanLine& l) { l.generation = "2"; }, "StaleIdentity", ""},
        {"another epoch", [](PlanLine& l) { l.epoch += "0"; }, "StaleIdentity", ""},
        {"the master's room", [](PlanLine&) {}, "Ok", "room1"},
        {"another room", [](PlanLine&) {}, "StaleIdentity", "room2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlanLine l = line;
        c.change(l);
        const std::string reply = ask(room, l, c.scope);
        // A stale pin still gets a JSON reply, with the reason in its plan status.
        EXPECT_EQ(valueOf(reply, "planStatus"), std::string("\"") + c.status + "\"") << reply;
    }
}

TEST(HealPlan, PlanAndApply) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);

    PlanLine plan = lineFor(room, 1.0, 2.5);
    const std::string planned = ask(room, plan);
    EXPECT_EQ(keysOf(planned),
              "sourceId sessionSerial resetAuthorityEpoch generation ingesterRevision selectionRevision planStatus "
              "keptHops droppedHops seconds integrated truePeakDb timelineRows firstTimelineRow host rms shortTerm "
              "lastTimelineRow host rms shortTerm shortRows firstShortRow rawIndex rawSampleBegin rawSampleEnd "
              "lastShortRow rawIndex rawSampleBegin rawSampleEnd ");
    // A hop lasts 0.1 s, so seconds 1.0 to 2.5 keep hops 10 to 24, which is 15 of the 40.
    EXPECT_EQ(valueOf(planned, "keptHops"), "\"15\"");
    EXPECT_EQ(valueOf(planned, "droppedHops"), "\"25\"");
    EXPECT_NEAR(std::stod(valueOf(planned, "seconds")), 1.5, 1e-12);
    // At ten hops a row, 15 hops make one full row and one of five.
    EXPECT_EQ(valueOf(planned, "timelineRows"), "2");
    EXPECT_EQ(valueOf(planned, "host"), "\"48000\"");
    EXPECT_EQ(valueOf(planned, "shortRows"), "\"15\"");
    // Raw positions refer to the programme before the heal, so the first kept row is 10 and not 0.
    // With 4,800 samples a hop it spans 48,000 to 52,800, and row 24 ends at 25 * 4,800 = 120,000.
    EXPECT_EQ(valueOf(planned, "firstShortRow"),
              "{\"rawIndex\":\"10\",\"rawSampleBegin\":\"48000\",\"rawSampleEnd\":\"52800\"}");
    EXPECT_EQ(valueOf(planned, "lastShortRow"),
              "{\"rawIndex\":\"24\",\"rawSampleBegin\":\"115200\",\"rawSampleEnd\":\"120000\"}");
    EXPECT_EQ(p.activeHeal, nullptr); // a plan changes nothing

    PlanLine apply = plan;
    apply.word = "HEALAPPLY";
    // Read before the commit, which raises the serial by one.
    const std::uint64_t serial = p.view.sessionSerial;
    const std::string applied = ask(room, apply);
    const std::string body = planned.substr(planned.find(",\"keptHops\""));
    // The apply reply repeats the plan reply byte for byte up to its closing brace and newline,
    // the two characters cut here, and then adds the commit's fields.
    EXPECT_EQ(applied, planned.substr(0, planned.size() - 2) + ",\"committed\":true,\"newSessionSerial\":\"" +
                           std::to_string(serial + 1) +
                           "\",\"appendedDuringPlanHops\":\"0\",\"newSelectionRevision\":\"" +
                           std::to_string(p.activeHeal->selection.revision()) + "\"}\n");
    EXPECT_EQ(p.view.sessionSerial, serial + 1);
    // The same pins again: the serial they name is gone.
    EXPECT_EQ(valueOf(ask(room, apply), "planStatus"), "\"StaleIdentity\"");
    EXPECT_NE(body.find("\"keptHops\":\"15\""), std::string::npos);
}

TEST(HealPlan, NativeClockWindows) {
    ProgrammeRoom room;
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    PlanLine line = lineFor(room, 0.0, 1.0);
    // From here on only the pins of `lineFor` count; its timecode frames are replaced by native
    // ones.
    line.native = true;
    line.first = "2525"; // native seconds 101..103 at 25 frames per second
    line.end = "2575";
    const std::string planned = ask(room, line);
    EXPECT_EQ(valueOf(planned, "planStatus"), "\"Ok\"") << planned;
    // The flag sits between the pins and the status, and the key list of the timecode plan does
    // not have it.
    EXPECT_NE(planned.find("\"selectionRevision\":\"1\",\"nativeClock\":true,\"planStatus\""), std::string::npos);
    EXPECT_EQ(valueOf(planned, "keptHops"), "\"20\"");
    // Both edges come back as asked for, unclamped, and the two seconds between them keep 20 hops.
    EXPECT_EQ(valueOf(planned, "clockWindow"),
              "{\"firstSeconds\":101,\"lastSeconds\":103,\"firstClamped\":false,\"lastClamped\":false}");
    EXPECT_EQ(planned.substr(planned.size() - 3), "}}\n"); // the clock window closes the reply

    line.word = "HEALAPPLY";
    const std::string applied = ask(room, line);
    EXPECT_EQ(valueOf(applied, "planStatus"), "\"Ok\"") << applied;
    EXPECT_EQ(valueOf(applied, "clockWindow"),
              "{\"firstSeconds\":101,\"lastSeconds\":103,\"firstClamped\":false,\"lastClamped\":false}");
    EXPECT_NE(applied.find("\"newSelectionRevision\""), std::string::npos);
}

TEST(HealPlan, OutcomesThatCommitNothing) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    feedHops(master, 0, 40);
    // Compared after each refused apply, to show that the programme is unchanged.
    const std::string before = dumpProgramme(p);

    // A window after the programme keeps no hop.
    PlanLine none = lineFor(room, 10.0, 12.0);
    const std::string planned = ask(room, none);
    // Planning a window that keeps nothing still succeeds, with zero rows and null ends. Only
    // applying it is refused.
    EXPECT_EQ(valueOf(planned, "planStatus"), "\"Ok\"");
    EXPECT_EQ(valueOf(planned, "shortRows"), "\"0\"");
    EXPECT_EQ(valueOf(planned, "firstShortRow"), "null");
    EXPECT_EQ(valueOf(planned, "lastShortRow"), "null");
    none.word = "HEALAPPLY";
    const std::string refused = ask(room, none);
    // The reply ends right after the status, without hop counts or commit fields.
    EXPECT_EQ(refused.substr(refused.find("\"planStatus\"")), "\"planStatus\":\"NoOverlap\"}\n");
    EXPECT_EQ(dumpProgramme(p), before);

    // A commit that fails answers only the pins and its status.
    PlanLine apply = lineFor(room, 1.0, 3.0);
    apply.word = "HEALAPPLY";
    // The hook runs after planning and before the commit, so the plan succeeds and the commit then
    // finds the history owner stopped. Nothing starts the owner again, so this step has to come
    // last.
    room.services.betweenHealHolds = [&] { p.historyOwner->stop(); };
    const std::string failed = ask(room, apply);
    room.services.betweenHealHolds = nullptr;
    EXPECT_EQ(failed.substr(failed.find("\"planStatus\"")), "\"planStatus\":\"ClockUnavailable\"}\n");
    EXPECT_EQ(dumpProgramme(p), before);
}

TEST(HealPlan, ACommitBetweenTheHoldsMakesTheSecondStale) {
    ProgrammeRoom room;
    RerovevMasterProgramme& p = room.programme();
    Client& master = room.publisher("src");
    Client& reader = room.connect();
    feedHops(master, 0, 40);
    PlanLine apply = lineFor(room, 1.0, 3.0);
    apply.word = "HEALAPPLY";

    std::string inner;
    bool roomFree = false;
    bool fired = false;
    room.services.betweenHealHolds = [&] {
        // The inner `ask` runs this same hook; without the guard it would call itself without end.
        if (fired) return;
        fired = true;
        // Planning holds no lock: the room answers meanwhile, and another heal can commit.
        roomFree = reader.send("M\n").front() == '{';
        // Uses the same pins as the outer request and commits first, so the serial has moved on
        // when the outer request checks it again.
        inner = ask(room, apply);
    };
    const std::string outer = ask(room, apply);
    EXPECT_TRUE(roomFree);
    EXPECT_EQ(valueOf(inner, "committed"), "true");
    EXPECT_EQ(outer.substr(outer.find("\"planStatus\"")), "\"planStatus\":\"StaleIdentity\"}\n");
    // Raised by one, not two: only the inner heal was committed.
    EXPECT_EQ(p.view.sessionSerial, std::stoull(apply.serial) + 1);
}

} // namespace
} // namespace kirvo::programme_testing
