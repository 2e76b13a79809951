/*
 * Drives paged and current reads of a running programme through the request channel and checks
 * what comes back, at once or after ticks. A test first calls open(), which plays a tone, waits
 * until it is ingested and keeps a live snapshot; page() and endpoints() then build requests from
 * that snapshot's identity and revisions. ask() returns the number of immediate replies, so 1
 * stands for a refusal and 0 for a read that now waits in the processor's read slot.
 * tickUntilReply() then brings in the worker's answer, which frees the slot for the next read.
 */
#include "RequestsFixture.h"

#include <gtest/gtest.h>

namespace kirvo::plugin {
namespace {

using test::RequestsFixture;

// In nanoseconds, the unit of the fixture's nowNs clock.
constexpr std::int64_t kSecond = 1'000'000'000;

// A running programme of `seconds` with a held live snapshot; requests name its key.
struct TimelinePage : ::testing::Test {
    void open(double seconds) {
        ASSERT_TRUE(f.start());
        f.play(seconds);
        // The tone is fed in 100 ms blocks, ten to the second, and a block makes one hop:
        // open(3.0) waits for 30. Without this wait the snapshot could cover a shorter prefix, and
        // the row counts in the tests would vary.
        ASSERT_TRUE(f.ingested(static_cast<std::uint64_t>(seconds * 10)));
        JsonValue::Object pins = f.pins(f.identity());
        pins.push_back({"ingesterFloor", "0"});
        pins.push_back({"selectionExact", "0"});
        ASSERT_EQ(f.ask("live-snapshot", pins), 0u);
        ASSERT_TRUE(f.tickUntilReply());
        snapshot = f.last();
        ASSERT_EQ(f.lastStatus(), "ok");
    }
    // The order of the members matters: the first seven are the snapshot's key and the selection
    // pin, and other requests keep exactly these by cutting the list with resize(7). Numbers
    // travel as decimal strings.
    JsonValue::Object page(JsonValue::Object paging = {}) {
        JsonValue::Object r{{"sourceId", *snapshot.find("sourceId")},
                            {"archiveEpoch", *snapshot.find("archiveEpoch")},
                            {"liveGeneration", *snapshot.find("liveGeneration")},
                            {"snapshotId", *snapshot.find("snapshotId")},
                            {"prefixRevision", *snapshot.find("revision")},
                            {"prefixSelectionRevision", *snapshot.find("selectionRevision")},
                            {"selectionPin", *snapshot.find("selectionRevision")},
                            {"offsetSeconds", "0"},
                            {"limitSeconds", "256"}};
        // Replaces the value of a member already present; a name that is not in the list above is
        // dropped without notice.
        for (auto& m : paging)
            for (auto& member : r)
                if (member.key == m.key) member.value = m.value;
        return r;
    }
    bool slotActive() { return f.processor.lockProgramme()->readSlot().active; }

    RequestsFixture f;
    JsonValue snapshot;
};

TEST_F(TimelinePage, APageOfTheRunningProgramme) {
    open(3.0);
    ASSERT_EQ(f.ask("timeline-page", page()), 0u) << f.last().toJson();
    ASSERT_TRUE(f.tickUntilReply());
    ASSERT_EQ(f.lastStatus(), "ok") << f.last().toJson();
    const auto& rows = *f.last().find("rows")->array();
    // Three seconds give one row per second, numbered from 0, so the last row is second 2.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(f.word(rows[2], "second"), "2");
    EXPECT_EQ(f.word(f.last(), "prefixRevision"), f.word(snapshot, "revision"));
    EXPECT_EQ(f.word(*f.last().find("basis"), "hopsRetained"), "30");
    EXPECT_FALSE(slotActive());

    // Offset 3 is one past the last second. The request is well formed and goes to the worker, so
    // the refusal comes with a later tick and not at once.
    ASSERT_EQ(f.ask("timeline-page", page({{"offsetSeconds", "3"}})), 0u);
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.lastStatus(), "page-status"); // at the end of the programme
}

TEST_F(TimelinePage, FieldsAreReadStrictlyAndRefusedWithoutTheKey) {
    open(1.0);
    // Covers both sides of the limit's range of 1 to 256, a JSON number in place of a string, a
    // leading zero, a zero pin and text that is no number.
    const std::pair<const char*, JsonValue> bad[] = {
        {"limitSeconds", "0"},   {"limitSeconds", "257"}, {"limitSeconds", 16},
        {"offsetSeconds", "01"}, {"selectionPin", "0"},   {"snapshotId", "x"},
    };
    for (const auto& [name, value] : bad) {
        ASSERT_EQ(f.ask("timeline-page", page({{name, value}})), 1u) << name;
        // Compared as whole text, so a key member that slipped into the refusal would fail the
        // test too.
        EXPECT_EQ(f.last().toJson(), R"({"kind":"timeline-page","requestId":")" + std::to_string(f.lastRequestId) +
                                         R"(","status":"bad-argument"})")
            << name << " " << value.toJson();
    }
    EXPECT_FALSE(slotActive());
    // The upper bound itself is accepted, and the refusals before it have left the slot free.
    ASSERT_EQ(f.ask("timeline-page", page({{"limitSeconds", "256"}})), 0u);
}

TEST_F(TimelinePage, AMovedPinIsStaleBeforeAnythingIsSubmitted) {
    open(1.0);
    // Both values are well formed but differ from the held snapshot, which makes the answer
    // "stale" and not "bad-argument".
    ASSERT_EQ(f.ask("timeline-page", page({{"selectionPin", "9"}})), 1u);
    EXPECT_EQ(f.lastStatus(), "stale");
    EXPECT_EQ(f.last().object()->size(), 9u); // the whole key
    EXPECT_FALSE(slotActive());
    ASSERT_EQ(f.ask("timeline-page", page({{"snapshotId", "7"}})), 1u);
    EXPECT_EQ(f.lastStatus(), "stale");
}

TEST_F(TimelinePage, ASecondReadIsBusyAndAReadWithoutAnAnswerTimesOut) {
    open(1.0);
    ASSERT_EQ(f.ask("timeline-page", page()), 0u);
    ASSERT_EQ(f.ask("timeline-page", page()), 1u);
    EXPECT_EQ(f.lastStatus(), "busy");
    // The order matters: once the marker read comes back, the page's answer is already buffered at
    // the processor, so the restart discards it. Restarting earlier could let the answer arrive
    // later and end the read before its time-out.
    f.drainWorker();
    f.processor.forceRestart(); // the worker's answer is lost
    // The limit is exclusive: at exactly 5 s the read is still pending, and one nanosecond more
    // ends it. The "busy" seen in between is still the reply to the second request, as this tick
    // sends nothing.
    f.nowNs += 5 * kSecond;
    f.tick();
    EXPECT_EQ(f.lastStatus(), "busy"); // still waiting
    f.nowNs += 1;
    f.tick();
    EXPECT_EQ(f.lastStatus(), "timeout");
    EXPECT_EQ(f.last().object()->size(), 9u);
    // The time-out answers the editor but does not free the slot, so a new read is still refused.
    ASSERT_EQ(f.ask("timeline-page", page()), 1u);
    EXPECT_EQ(f.lastStatus(), "busy"); // abandoned until reaped or retired
}

TEST_F(TimelinePage, AStoppedProgrammeClosesTheRead) {
    open(1.0);
    ASSERT_EQ(f.ask("timeline-page", page()), 0u);
    // Preparing at another sample rate ends the programme the read was pinned to. The next tick
    // notices this, answers for the read and gives up the slot, without waiting for the worker.
    ASSERT_TRUE(f.processor.prepare(44100.0, test::kStereo));
    f.tick();
    EXPECT_EQ(f.lastStatus(), "closed");
    EXPECT_FALSE(slotActive());
}

TEST_F(TimelinePage, AProgrammeWithoutHopsAnswersAnEmptyPage) {
    // Zero seconds feed no block, and the wait for zero hops ends with the first state read.
    // Offset 0 is then also the end of the programme, yet the page is "ok" with no rows.
    open(0.0);
    ASSERT_EQ(f.ask("timeline-page", page()), 0u);
    ASSERT_TRUE(f.tickUntilReply());
    ASSERT_EQ(f.lastStatus(), "ok") << f.last().toJson();
    EXPECT_EQ(f.last().find("basis")->find("hasHops")->toJson(), "false");
    EXPECT_EQ(f.last().find("rows")->toJson(), "[]");
}

// The endpoints read opens the same slot with its own fields and refusals.
struct EndpointsPage : TimelinePage {
    // Unlike page(), an override whose name is not found is appended, so a test can also add
    // members.
    JsonValue::Object endpoints(JsonValue::Object paging = {}) {
        JsonValue::Object r = page();
        r.resize(7); // the key and the pin
        r.push_back({"offsetHops", "0"});
        r.push_back({"limitHops", "256"});
        for (auto& m : paging) {
            bool found = false;
            for (auto& member : r)
                if (member.key == m.key) found = true, member.value = m.value;
            if (!found) r.push_back(m);
        }
        return r;
    }
};

TEST_F(EndpointsPage, LimitsOffsetsAndTheEchoOfARefusal) {
    open(1.0);
    for (const char* limit : {"0", "257"}) {
        ASSERT_EQ(f.ask("endpoints-page", endpoints({{"limitHops", limit}})), 1u);
        EXPECT_EQ(f.lastStatus(), "bad-argument");
        EXPECT_EQ(f.word(f.last(), "reason"), "");
    }
    ASSERT_EQ(f.ask("endpoints-page", endpoints({{"limitHops", 16}})), 1u);
    EXPECT_EQ(f.lastStatus(), "bad-argument");
    // The fields are read in order up to the first bad one: archiveEpoch comes before it and is
    // echoed, while liveGeneration and the valid members behind it are echoed as "0".
    ASSERT_EQ(f.ask("endpoints-page", endpoints({{"liveGeneration", "1x"}})), 1u);
    EXPECT_EQ(f.word(f.last(), "archiveEpoch"), f.word(snapshot, "archiveEpoch"));
    for (const char* key : {"liveGeneration", "snapshotId", "prefixRevision", "prefixSelectionRevision"})
        EXPECT_EQ(f.word(f.last(), key), "0") << key;

    for (const char* limit : {"1", "256"}) {
        ASSERT_EQ(f.ask("endpoints-page", endpoints({{"limitHops", limit}})), 0u) << limit;
        ASSERT_TRUE(f.tickUntilReply());
        ASSERT_EQ(f.lastStatus(), "ok") << f.last().toJson();
        const auto& rows = *f.last().find("actualEndpointPage")->find("rows")->array();
        // One second holds ten hops, so a limit of 256 returns the 10 there are.
        EXPECT_EQ(rows.size(), std::string(limit) == "1" ? 1u : 10u);
    }
    // Offset 10 is the end of the ten hops. Here the reply as a whole stays "ok" and the page
    // inside it carries the status, whereas timeline-page reports the end in the reply's own
    // status.
    ASSERT_EQ(f.ask("endpoints-page", endpoints({{"offsetHops", "10"}})), 0u);
    ASSERT_TRUE(f.tickUntilReply());
    ASSERT_EQ(f.lastStatus(), "ok");
    EXPECT_EQ(f.last().find("actualEndpointPage")->find("pageStatus")->toJson(), "2");
    EXPECT_EQ(f.last().find("actualEndpointPage")->find("rows")->toJson(), "[]");
    EXPECT_EQ(f.last().find("actualBasis")->find("hasHops")->toJson(), "true");
}

TEST_F(EndpointsPage, AnyPendingReadMakesItBusy) {
    open(1.0);
    ASSERT_EQ(f.ask("timeline-page", page()), 0u);
    ASSERT_EQ(f.ask("endpoints-page", endpoints()), 1u);
    EXPECT_EQ(f.lastStatus(), "busy");
    // The refused request leaves the pending one untouched, and that one still gets its answer.
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.word(f.last(), "kind"), "timeline-page");
    EXPECT_EQ(f.lastStatus(), "ok");
}

TEST_F(EndpointsPage, CurrentReadsTakeTheirOwnFields) {
    open(1.0);
    JsonValue::Object read = page();
    read.resize(7);
    read.push_back({"clockEpoch", "0"});
    JsonValue::Object curved = read;
    curved.push_back({"curve", "s"});
    // This kind refuses a curve and does not echo it, while the statistics read below takes the
    // same request.
    ASSERT_EQ(f.ask("current-plain-rms", curved), 1u);
    EXPECT_EQ(f.lastStatus(), "bad-argument");
    EXPECT_EQ(f.last().find("curve"), nullptr);
    ASSERT_EQ(f.ask("current-history-statistics", curved), 0u); // the curve is ignored
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.word(f.last(), "kind"), "current-history-statistics");
    ASSERT_EQ(f.ask("current-plain-rms", read), 0u);
    ASSERT_TRUE(f.tickUntilReply());
    EXPECT_EQ(f.word(f.last(), "scope"), "current-plain-rms");
}

TEST_F(EndpointsPage, ClockReadsCheckCutCurveAndRevolution) {
    open(1.0);
    JsonValue::Object read = page();
    read.resize(7);
    for (const char* key : {"clockEpoch", "afterCounter"}) read.push_back({key, "0"});
    read.push_back({"revolution", "60"});
    read.push_back({"curve", "m"});
    // Works on a copy of `read`, replacing members by name and appending new ones, so the cases do
    // not affect each other.
    const auto with = [&](std::initializer_list<JsonMember> changes) {
        JsonValue::Object r = read;
        for (const auto& c : changes) {
            bool found = false;
            for (auto& m : r)
                if (m.key == c.key) found = true, m.value = c.value;
            if (!found) r.push_back(c);
        }
        return r;
    };
    struct Case {
        const char* kind;
        JsonValue::Object request;
        // True if the request passes the field checks and takes the slot, false if it is refused
        // at once.
        bool opens;
    } cases[] = {
        {"current-edited-clock", with({{"afterCounter", "5"}, {"cutActive", false}}), false},
        {"current-edited-clock", with({{"afterCounter", "5"}, {"cutActive", "true"}}), false},
        {"current-edited-clock", with({{"afterCounter", "5"}}), false},
        {"current-edited-clock", with({{"afterCounter", "5"}, {"cutActive", true}}), true},
        {"current-clock", with({{"revolution", 60}}), false},
        {"current-clock", with({{"revolution", "120"}}), false},
        {"current-clock", with({{"curve", "M"}}), false},
        {"current-clock", with({{"selectionPin", "0"}}), false},
        {"current-clock", read, true},
    };
    for (auto& c : cases) {
        const std::size_t now = f.ask(c.kind, c.request);
        if (c.opens) {
            ASSERT_EQ(now, 0u) << JsonValue(c.request).toJson() << f.last().toJson();
            // The answer must be fetched before the next case, which would otherwise find the slot
            // taken. The status itself is left open, since only the field checks matter here.
            ASSERT_TRUE(f.tickUntilReply());
            EXPECT_NE(f.lastStatus(), "bad-argument");
            continue;
        }
        ASSERT_EQ(now, 1u) << JsonValue(c.request).toJson();
        EXPECT_EQ(f.lastStatus(), "bad-argument") << JsonValue(c.request).toJson();
    }
    ASSERT_EQ(f.ask("current-clock", with({{"revolution", 60}})), 1u);
    // A revolution of the wrong type is echoed as "0", and cutActive does not appear in the reply
    // to current-clock.
    EXPECT_EQ(f.word(f.last(), "revolution"), "0");
    EXPECT_EQ(f.last().find("cutActive"), nullptr);
}

} // namespace
} // namespace kirvo::plugin
