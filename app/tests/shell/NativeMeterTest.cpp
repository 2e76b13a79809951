// The native meter with fakes for the input, the room and the LAN receiver, a manual main queue
// and clock, and a work queue run by hand: commands, the pump and the forwarded reports as the
// page would see them.

#include "shell/NativeMeter.h"
#include "shell/NativeMeterParts.h"

#include "input/exec/ManualWork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace kirvo {
namespace {

using Room = RerovevRoomClient;

// An input scripted through its fields. session is both the running flag and the session number,
// with 0 for stopped, while sessions counts the successful starts so that a restart gets a new
// number.
struct FakeInput final : MeterInput {
    bool running() const override { return session != 0; }
    std::uint64_t currentSession() const override { return session; }
    std::optional<NativeInput::StartError> start(const std::string& uid, std::int64_t measurement,
                                                 std::span<const std::string> labels, std::int64_t stemDelay) override {
        starts.push_back({uid, measurement, std::vector<std::string>(labels.begin(), labels.end()), stemDelay});
        // The arguments are recorded before this return, so a refused start is still visible in
        // starts, while the session stays as it was.
        if (startError) return startError;
        session = ++sessions;
        return std::nullopt;
    }
    void stop() override { session = 0; }
    void command(const MeterCommand& command) override { commands.push_back(command); }
    std::optional<NativeInput::Snapshot> takeSnapshot() override {
        // Setting the flag once yields one snapshot, because reading it clears the flag. A second
        // snapshot event would mean that the meter sent the same one twice.
        if (!running() || !newSnapshot) return std::nullopt;
        newSnapshot = false;
        // The epoch is 4 here and 9 in currentRerovevResetEpoch(), so an event shows which of the
        // two it was built from.
        return NativeInput::Snapshot{session, 4, R"({"m":-23.0})"};
    }
    std::optional<NativeInput::HistoryStatistics> readHistoryStatistics() override {
        if (!running()) return std::nullopt;
        // Statistics are there at each read while the input runs, unlike the snapshot, so their
        // events can be counted as pump ticks.
        NativeInput::HistoryStatistics stats{session, current.physicalSourceUID, 4, {}};
        stats.point.integrated = -23;
        return stats;
    }
    std::vector<NativeInput::Device> sources() override { return {{1, "hw:0", "Card", 2, 44100, "input"}}; }
    NativeInput::Source source() const override { return current; }
    double sampleRate() const override { return 48000; }
    std::uint64_t currentRerovevResetEpoch() const override { return 9; }
    void setRerovevStemDelay(const std::string& uid, std::uint64_t s, std::int64_t delay) override {
        delays.push_back({uid, s, delay});
    }
    // The duration is ignored: the capture counts as lost as soon as a test sets the message.
    std::optional<std::string> captureLost(std::chrono::duration<double>) override { return lost; }

    struct Start {
        std::string uid;
        std::int64_t measurement;
        std::vector<std::string> labels;
        std::int64_t stemDelay;
    };
    struct Delay {
        std::string uid;
        std::uint64_t session;
        std::int64_t delay;
    };
    std::uint64_t session = 0, sessions = 0;
    bool newSnapshot = false;
    std::optional<NativeInput::StartError> startError;
    std::optional<std::string> lost;
    NativeInput::Source current;
    std::vector<Start> starts;
    std::vector<MeterCommand> commands;
    std::vector<Delay> delays;
};

// A room with one master source. source() accepts any uid and counts the lookups, and a reset or a
// mode change always succeeds.
struct FakeRoom final : MeterRoom {
    std::vector<Room::Source> sources() override {
        Room::Source source;
        source.uid = "kirvo:connect:shared|m|a";
        source.name = "Master";
        source.labels = {"L", "R"};
        source.rate = 48000;
        return {source};
    }
    std::optional<Room::Source> source(const std::string& uid) override {
        ++lookups;
        Room::Source source;
        source.uid = uid;
        source.stemName = stemName;
        return source;
    }
    bool resetRoom(const std::string& uid) override {
        resets.push_back(uid);
        return true;
    }
    bool setTransportSync(const std::string&, const std::string&) override { return true; }
    // Reads back "pause" whatever mode was set.
    std::optional<std::string> transportSync(const std::string&) override { return "pause"; }
    std::optional<std::string> stemName;
    int lookups = 0;
    std::vector<std::string> resets;
};

// Overrides just the list rows and the lookup. The lookup returns the uid it was asked for, which
// proves that a caller got through to this object.
struct FakeLan final : NoLan {
    JsonValue::Array nativeSources() override { return {JsonValue(JsonValue::Object{{"uid", "lan"}})}; }
    std::optional<Room::Source> source(const std::string& uid) override {
        Room::Source source;
        source.uid = uid;
        return source;
    }
};

// An event parsed back from its script. The spelling of numbers is lost in this form, so a check
// on exact bytes has to read the script text.
struct Event {
    std::string name;
    JsonValue payload;
};

// The script text up to and including the quote before the event name. events() uses its length to
// find where the name starts.
constexpr std::string_view kDispatchHead = "void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('";

// Runs the meter without real time or threads: the main executor is queue and clock in one, and
// work runs only when a test calls runAll(). The meter is declared last because its initialiser
// already needs the other members, and it is destroyed before them.
struct MeterFixture : testing::Test {
    std::unique_ptr<NativeMeter> make(std::optional<SyntheticRow> synthetic = std::nullopt) {
        // The meter's clock is the manual main time in seconds, so advance() moves its timers and
        // its measured durations together.
        return std::make_unique<NativeMeter>(NativeMeter::Services{
            input, room, lan, main, work, [this](const std::string& script) { scripts.push_back(script); },
            [this] { return std::chrono::duration<double>(main.now()).count(); }, synthetic});
    }
    void send(std::string_view json) { meter->handleNative(*JsonValue::parse(json)); }
    /// The events sent so far, parsed back from their script texts; clears them.
    std::vector<Event> events() {
        std::vector<Event> out;
        for (const auto& script : scripts) {
            EXPECT_TRUE(script.starts_with(kDispatchHead)) << script;
            const auto quote = script.find('\'', kDispatchHead.size());
            const std::string name = script.substr(kDispatchHead.size(), quote - kDispatchHead.size());
            // The payload begins after the closing quote, the comma and the space, which is 3
            // characters, and the script ends in two brackets. Taking 5 from the remaining length
            // removes both parts.
            const std::string json = script.substr(quote + 3, script.size() - quote - 5);
            auto payload = JsonValue::parse(json);
            // A payload that does not parse is a test failure, but it is stored as a default value
            // so that the remaining scripts are still read.
            EXPECT_TRUE(payload) << script;
            out.push_back({name, payload ? *payload : JsonValue()});
        }
        scripts.clear();
        return out;
    }
    // Goes through events(), so events with other names are cleared as well. A test that needs two
    // names must call events() once and pick from the result.
    std::vector<Event> eventsNamed(std::string_view name) {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.name == name) out.push_back(std::move(e));
        return out;
    }
    void advance(int ms) { main.advance(std::chrono::milliseconds(ms)); }
    // Describes the source before sending the start, then drops the start's own events. The pump
    // is running afterwards, and on a new fixture the session is 1.
    void startRerovev(const std::string& uid, const std::string& deviceName = "Stem") {
        input.current.sourceKind = "rerovev";
        input.current.physicalSourceUID = uid;
        input.current.deviceName = deviceName;
        send(R"({"cmd":"start"})");
        events();
    }

    FakeInput input;
    FakeRoom room;
    FakeLan lan;
    ManualMainExecutor main;
    ManualWork work;
    std::vector<std::string> scripts;
    std::unique_ptr<NativeMeter> meter = make();
};

// The marker makes a missing key show up as an ordinary mismatch, where a null pointer would end
// the run.
std::string text(const JsonValue& payload, std::string_view key) {
    const std::string* value = payload.findString(key);
    return value ? *value : "<missing>";
}

TEST_F(MeterFixture, OnlyTheNewestListIsAnsweredWithRoomLanAndLocalRowsInOrder) {
    send(R"({"cmd":"list"})");
    // Both commands arrive before any work has run, so the first is already out of date when its
    // rows could be sent.
    send(R"({"cmd":"list"})");
    work.runAll();
    advance(0);
    const auto devices = eventsNamed("devices");
    ASSERT_EQ(devices.size(), 1u);
    const auto& rows = *devices[0].payload.array();
    ASSERT_EQ(rows.size(), 3u);
    // Texts the source leaves unset go out as empty strings and are not left out.
    EXPECT_EQ(rows[0].toJson(), R"({"uid":"kirvo:connect:shared|m|a","name":"Master","channels":2,"sampleRate":48000,)"
                                R"("kind":"rerovev","groupId":"","roomId":"","stemName":"","labels":["L","R"]})");
    EXPECT_EQ(text(rows[1], "uid"), "lan");
    EXPECT_EQ(rows[2].toJson(), R"({"uid":"hw:0","name":"Card","kind":"input","channels":2,"sampleRate":44100})");

    // The synthetic modes answer at once with their one row.
    meter = make(SyntheticRow{2, "KIRVO Synthetic · 2 ch"});
    send(R"({"cmd":"list"})");
    EXPECT_EQ(events().at(0).payload.toJson(), R"([{"uid":"kirvo:synthetic","name":"KIRVO Synthetic · 2 ch",)"
                                               R"("kind":"synthetic","channels":2,"sampleRate":48000}])");
}

TEST_F(MeterFixture, StartReadsItsFieldsAndAnswers) {
    send(R"({"cmd":"start"})");
    ASSERT_EQ(input.starts.size(), 1u);
    EXPECT_EQ(input.starts[0].uid, "");
    EXPECT_EQ(input.starts[0].measurement, 0);
    EXPECT_TRUE(input.starts[0].labels.empty());
    EXPECT_EQ(input.starts[0].stemDelay, 0);
    auto started = eventsNamed("started");
    ASSERT_EQ(started.size(), 1u);
    // A missing token is answered as an empty text, and the session number goes out as text too.
    EXPECT_EQ(text(started[0].payload, "token"), "");
    EXPECT_EQ(text(started[0].payload, "captureSessionID"), "1");
    // The layer the capture runs through, by the source's kind.
    EXPECT_EQ(text(started[0].payload, "audioSystem"), "ALSA");

    // measurementChannels wins over channels, giving 3 and not 5. The next command has channels
    // alone and falls back to it, and there measurementLabels wins over labels in the same way.
    send(R"({"cmd":"start","uid":"u","measurementChannels":3,"channels":5,"labels":["A"],"token":"t","stemDelay":20})");
    EXPECT_EQ(input.starts[1].measurement, 3);
    EXPECT_EQ(input.starts[1].labels, std::vector<std::string>{"A"});
    EXPECT_EQ(input.starts[1].stemDelay, 20);
    send(R"({"cmd":"start","channels":5,"measurementLabels":["B"],"labels":["A"]})");
    EXPECT_EQ(input.starts[2].measurement, 5);
    EXPECT_EQ(input.starts[2].labels, std::vector<std::string>{"B"});

    input.startError = NativeInput::StartError{"device-not-found", "no such device"};
    // Drops the events of the earlier starts, so that the first one below is the error.
    events();
    send(R"({"cmd":"start","token":"x"})");
    EXPECT_EQ(events().at(0).payload.toJson(), R"({"code":"device-not-found","message":"no such device","token":"x"})");

    input.startError.reset();
    // A room source gives an empty text, not a missing key, which would read as "<missing>".
    for (const auto& [kind, name] :
         {std::pair{"tap", "PulseAudio"}, std::pair{"synthetic", "Synthetic"}, std::pair{"rerovev", ""}}) {
        input.current.sourceKind = kind;
        send(R"({"cmd":"start"})");
        EXPECT_EQ(text(eventsNamed("started").at(0).payload, "audioSystem"), name) << kind;
    }
}

TEST_F(MeterFixture, StopAlwaysAnswersAndEndsThePump) {
    // Nothing is running yet, so the answer carries the token with an empty session.
    send(R"({"cmd":"stop","token":"a"})");
    EXPECT_EQ(events().at(0).payload.toJson(), R"({"token":"a","captureSessionID":""})");

    send(R"({"cmd":"start"})");
    events();
    advance(100);
    EXPECT_FALSE(events().empty());
    send(R"({"cmd":"stop"})");
    // The session has to be read before the input is stopped, because stop() sets it to 0 and the
    // answer would then be empty.
    EXPECT_EQ(events().at(0).payload.toJson(), R"({"token":"","captureSessionID":"1"})");
    EXPECT_FALSE(meter->pumping());
    input.session = 7; // even with the input running again, the dropped pump sends nothing
    input.newSnapshot = true;
    advance(1000);
    EXPECT_TRUE(events().empty());
    // Nothing is left on the main queue either, so the pump has really ended and is not just
    // ticking in silence.
    EXPECT_EQ(main.pending(), 0u);
}

TEST_F(MeterFixture, PumpTicksSixtyTimesASecondAndSendsEachSnapshotOnce) {
    send(R"({"cmd":"start"})");
    events();
    input.newSnapshot = true;
    advance(1000);
    // The meter JSON goes out byte for byte ("-23.0" would not survive a JSON writer).
    std::vector<std::string> snapshots;
    // Looks at the raw scripts before events() parses and clears them.
    for (const auto& script : scripts)
        if (script.find("('snapshot'") != std::string::npos) snapshots.push_back(script);
    EXPECT_EQ(snapshots, std::vector<std::string>{std::string(kDispatchHead) +
                                                  R"(snapshot', {"session":"1","meterResetToken":"0",)"
                                                  R"("rerovevResetEpoch":"4","s":{"m":-23.0}})))"});
    const auto sent = events();
    const auto statistics =
        std::count_if(sent.begin(), sent.end(), [](const Event& e) { return e.name == "nativeHistoryStatistics"; });
    // Sixty events in 1000 ms is one per tick of about 16.7 ms.
    EXPECT_EQ(statistics, 60);
    // The statistics text: unsigned counters as decimal text, lra null when not valid.
    EXPECT_EQ(sent[0].payload.toJson(),
              R"({"uid":"","meterResetToken":"0","session":"1","rerovevResetEpoch":"4","generation":"0","epoch":"0",)"
              R"("sequence":"0","resetSerial":"0","captureEnd":"0","integrated":-23,"lraValid":false,"lra":null,)"
              R"("lraLow":null,"lraHigh":null})");

    // A restart replaces the pump rather than adding a second one.
    send(R"({"cmd":"start"})");
    events();
    advance(1000);
    // Two pumps side by side would give 120.
    EXPECT_EQ(eventsNamed("nativeHistoryStatistics").size(), 60u);
}

TEST_F(MeterFixture, ALostCaptureIsStoppedAndReportedWithoutItsLastSnapshot) {
    send(R"({"cmd":"start"})");
    events();
    advance(100);
    EXPECT_EQ(input.session, 1u);
    events();
    input.lost = "the sound server stopped the system output capture (-5)";
    input.newSnapshot = true; // metered before the cut, never sent after it
    advance(1000);
    const auto sent = events();
    // A single event for a whole second. The loss must be noticed before the tick reads statistics
    // or a snapshot, and the pump must end with it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, "sourceLost");
    // The event still names session 1 although the input has been stopped by now. The raw string
    // has the delimiter J because the message contains a bracket followed by a quote, which would
    // close a plain one.
    EXPECT_EQ(sent[0].payload.toJson(),
              R"J({"session":"1","message":"the sound server stopped the system output capture (-5)"})J");
    EXPECT_FALSE(input.running());
    EXPECT_FALSE(meter->pumping());
    EXPECT_EQ(main.pending(), 0u);
}

TEST_F(MeterFixture, OnlyACanonicalResetTokenIsAdopted) {
    send(R"({"cmd":"start"})");
    send(R"({"cmd":"meter","msg":{"type":"reset","meterResetToken":"007"}})");
    ASSERT_EQ(input.commands.size(), 1u);
    EXPECT_EQ(input.commands[0].type, "reset");
    // The reset itself has reached the input; just the token with leading zeros is turned down, so
    // the old value stays.
    EXPECT_EQ(meter->meterResetToken(), "0");
    send(R"({"cmd":"meter","msg":{"type":"reset","meterResetToken":"12"}})");
    EXPECT_EQ(meter->meterResetToken(), "12");
    input.newSnapshot = true;
    events();
    // Slightly more than one tick of 16.7 ms, which is enough for the waiting snapshot to go out
    // with the new token.
    advance(17);
    EXPECT_EQ(text(eventsNamed("snapshot").at(0).payload, "meterResetToken"), "12");
    send(R"({"cmd":"meter","msg":{"type":"levels","rmsWindowMs":400,"aes17":true}})");
    EXPECT_EQ(input.commands.back().rmsWindowMs, 400.0);
    EXPECT_EQ(input.commands.back().aes17, true);
    send(R"({"cmd":"meter","msg":"reset"})");
    // A msg that is a text and not an object adds nothing: the count stays at the two resets and
    // the levels command.
    EXPECT_EQ(input.commands.size(), 3u);
}

TEST_F(MeterFixture, RoomCommandsNeedTheRunningZadudivSourceAndAValidSession) {
    startRerovev("kirvo:connect:shared|s|a");
    // Source b is not the one running, so neither of the first two commands may queue any work.
    send(R"({"cmd":"resetRoom","uid":"kirvo:connect:shared|s|b"})");
    send(R"({"cmd":"transportSync","uid":"kirvo:connect:shared|s|b","mode":"pause"})");
    // These three name the right source and fail on one value each: a session of 0, a session that
    // is not a number, and a delay that is not whole.
    send(R"({"cmd":"rerovevStemDelay","uid":"kirvo:connect:shared|s|a","session":"0","delay":5})");
    send(R"({"cmd":"rerovevStemDelay","uid":"kirvo:connect:shared|s|a","session":"x1","delay":5})");
    send(R"({"cmd":"rerovevStemDelay","uid":"kirvo:connect:shared|s|a","session":"1","delay":5.5})");
    EXPECT_TRUE(work.tasks.empty());
    EXPECT_TRUE(input.delays.empty());

    // The plus sign is accepted, so "+1" is read as session 1, the one running.
    send(R"({"cmd":"rerovevStemDelay","uid":"kirvo:connect:shared|s|a","session":"+1","delay":5})");
    ASSERT_EQ(input.delays.size(), 1u);
    EXPECT_EQ(input.delays[0].session, 1u);
    send(R"({"cmd":"resetRoom","uid":"kirvo:connect:shared|s|a"})");
    send(R"({"cmd":"transportSync","uid":"kirvo:connect:shared|s|a","mode":"continuous"})");
    // The room calls run on the work queue and their answers come back through main, so both have
    // to be run, in this order.
    work.runAll();
    advance(0);
    EXPECT_EQ(room.resets, std::vector<std::string>{"kirvo:connect:shared|s|a"});
    EXPECT_EQ(eventsNamed("roomReset").at(0).payload.toJson(),
              R"({"ok":true,"uid":"kirvo:connect:shared|s|a","session":"1"})");

    // A mode read back after the session changed is not sent.
    send(R"({"cmd":"transportSync","uid":"kirvo:connect:shared|s|a","mode":"pause"})");
    work.runAll();
    // Changed between the work that read the mode and the main hop that would send it, so the
    // session has to be compared again in that hop.
    input.session = 2;
    advance(0);
    EXPECT_TRUE(eventsNamed("rerovevTransportSync").empty());
}

TEST_F(MeterFixture, HooksDropOlderSessionsAndOfflineStopsThePump) {
    const std::string uid = "kirvo:connect:shared|m|a";
    startRerovev(uid);
    const RerovevHooks hooks = meter->makeHooks();
    hooks.onRerovevStatus(uid, 1, "offline");
    hooks.onRerovevFormatChange(uid, 0, 4); // an older session
    // This snapshot is not read while the source is offline, because the pump is stopped. It goes
    // out after the online status instead.
    input.newSnapshot = true;
    advance(100);
    const auto offline = events();
    ASSERT_EQ(offline.size(), 1u); // no format change of session 0, no pump events
    EXPECT_EQ(offline[0].payload.toJson(), R"({"uid":"kirvo:connect:shared|m|a","session":"1","status":"offline"})");
    hooks.onRerovevStatus(uid, 1, "online");
    // Long enough for one tick: the online status, then the statistics and the snapshot, make
    // three events.
    advance(20);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].name, "nativeHistoryStatistics");
    EXPECT_EQ(sent[2].name, "snapshot");

    // The reset epoch is read when the callback comes, not when the event goes out.
    hooks.onRerovevReset(uid, 1);
    advance(0);
    EXPECT_EQ(eventsNamed("rerovevReset").at(0).payload.toJson(),
              R"({"uid":"kirvo:connect:shared|m|a","session":"1","resetEpoch":"9"})");

    // A hop that arrives after the meter is gone does nothing.
    hooks.onRerovevStatus(uid, 1, "idle");
    // The status hop is already queued on main when the meter is destroyed, and advance() still
    // runs it.
    meter.reset();
    advance(0);
    EXPECT_TRUE(scripts.empty());
    // The LAN lookup works without the meter, and the uid that comes back shows that the fake
    // answered it.
    EXPECT_EQ(hooks.lanSource("kirvo:connect:lan|x")->uid, "kirvo:connect:lan|x");
}

TEST_F(MeterFixture, ProgrammePayloadKeepsOnlyItsOwnDistributionAndNullsInfinities) {
    const std::string uid = "kirvo:connect:shared|m|a";
    startRerovev(uid);
    auto programme = std::make_shared<Room::Programme>();
    programme->sessionSerial = 5;
    programme->generation = 2;
    // JSON has no infinity, so this has to leave as null under the key "i".
    programme->integrated = std::numeric_limits<double>::infinity();
    auto own = std::make_shared<Room::ProgrammeDistribution>();
    own->sessionSerial = 5;
    own->generation = 2;
    own->momentary = {1, 2};
    // A copy that differs in the session serial alone, so that mismatch is the sole reason to drop
    // it.
    auto other = std::make_shared<Room::ProgrammeDistribution>(*own);
    other->sessionSerial = 6;
    const RerovevHooks hooks = meter->makeHooks();
    hooks.onRerovevProgramme(uid, 1, programme, other, nullptr);
    hooks.onRerovevProgramme(uid, 1, programme, own, nullptr);
    // The uid is not the running source, so three calls lead to two events.
    hooks.onRerovevProgramme("kirvo:connect:shared|m|other", 1, programme, own, nullptr);
    advance(0);
    const auto sent = eventsNamed("rerovevProgramme");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].payload.find("i")->isNull());
    // The programme is still sent when its distribution does not match; only this key is left out.
    EXPECT_EQ(sent[0].payload.find("distribution"), nullptr);
    ASSERT_NE(sent[1].payload.find("distribution"), nullptr);
    // The values with nothing to report are null here, and the list that was not filled is an
    // empty array, so the keys are present either way.
    EXPECT_EQ(sent[1].payload.find("distribution")->toJson(),
              R"({"m":[1,2],"s":[],"lo":-70,"step":0.5,"i":null,"lraLow":null,"lraHigh":null})");
}

TEST_F(MeterFixture, StemNameIsLookedUpOnceASecondAndSentOnlyWhenItChanges) {
    const std::string uid = "kirvo:connect:shared|s|a";
    room.stemName = "Stem";
    startRerovev(uid, "Stem");
    for (int i = 0; i < 5; ++i) {
        advance(500);
        work.runAll();
    }
    // Delivers what the last runAll() may have posted to main. Without it, a late name event would
    // escape the check below.
    advance(0);
    EXPECT_TRUE(eventsNamed("rerovevName").empty()); // the device name already says it
    // The loop covers 2.5 seconds. At one lookup a second that gives two or three, depending on
    // when in the first second the first one falls.
    EXPECT_GE(room.lookups, 2);
    EXPECT_LE(room.lookups, 3);

    room.stemName = "Vocals";
    advance(1000);
    work.runAll();
    // A further second brings another lookup with the same new name, which must not lead to a
    // second event.
    advance(1000);
    work.runAll();
    advance(0);
    const auto names = eventsNamed("rerovevName");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].payload.toJson(), R"({"uid":"kirvo:connect:shared|s|a","session":"1","name":"Vocals"})");
}

} // namespace
} // namespace kirvo
