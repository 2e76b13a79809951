/*
 * Carries page commands to the audio input and sends its state, statistics and snapshots back as
 * script events. A successful start also begins a pump that ticks 60 times a second until a stop,
 * a newer start or a lost capture ends it. Room calls run on the work queue and post their answers
 * to the main queue, where a weak reference to alive_ shows whether the meter still exists.
 * Session numbers, a list serial and a pump generation tell current answers and ticks from stale
 * ones.
 */
#include "shell/NativeMeter.h"

#include "shell/BodyFields.h"
#include "shell/NativeMeterPayloads.h"
#include "shell/PageScripts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kirvo {

namespace {

using Room = RerovevRoomClient;
using namespace meterpayload;

/// An unsigned 64-bit decimal with an optional leading "+".
std::optional<std::uint64_t> parseSession(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // A digit must follow the optional plus, so "+" alone and "++5" are refused.
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow is refused, and so is trailing text: "12x" stops at the x, short of the end.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

} // namespace

// Accepts a positive 64-bit number in its one plain form: "7" passes, while "0", "07", "+7" and
// "18446744073709551616" (overflow) fail. An accepted text therefore holds nothing but digits,
// which lets meter store it for the hand-built snapshot script without escaping.
bool isCanonicalDecimal(std::string_view text) {
    if (text.empty() || text.front() == '0') return false;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// Capture selection is tested first, so it wins when both modes are set. With 32 capture channels
// and 2 measured, the name is the prefix followed by "32 raw / 2 meas".
std::optional<SyntheticRow> syntheticRow(const NativeInput::ProcessState& process, std::int64_t measured) {
    const std::string prefix(NativeInput::syntheticNamePrefix);
    if (process.captureSelectionMode)
        return SyntheticRow{process.syntheticCaptureChannels, prefix +
                                                                  std::to_string(process.syntheticCaptureChannels) +
                                                                  " raw / " + std::to_string(measured) + " meas"};
    if (process.analysisSelfTestMode)
        return SyntheticRow{NativeInput::syntheticChannels,
                            prefix + std::to_string(NativeInput::syntheticChannels) + " ch"};
    return std::nullopt;
}

// alive_ is a shared cell holding this meter's address. Queued callbacks keep only a weak
// reference to it, so they neither prolong the meter's life nor use it after its end.
NativeMeter::NativeMeter(Services services) : s_(std::move(services)), alive_(std::make_shared<NativeMeter*>(this)) {}

// A callback that has locked the cell keeps it alive past the meter, so the pointer inside is
// cleared too. That is why callbacks test both the lock and the pointer.
NativeMeter::~NativeMeter() {
    *alive_ = nullptr;
}

// An event for which dispatchScript gives no script is dropped silently.
void NativeMeter::dispatch(std::string_view event, const JsonValue& payload) {
    if (const auto script = dispatchScript(event, payload)) s_.evaluate(*script);
}

void NativeMeter::handleNative(const JsonValue& body) {
    const std::string* cmd = body.findString("cmd");
    if (!cmd) return;
    if (*cmd == "list") return list();
    if (*cmd == "start") return start(body);
    if (*cmd == "stop") return stop(body);
    if (*cmd == "meter") return meter(body);
    if (*cmd == "rerovevStemDelay") return stemDelay(body);
    if (*cmd == "resetRoom") return resetRoom(body);
    if (*cmd == "transportSync") return transportSync(body);
}

void NativeMeter::list() {
    // The synthetic row replaces the whole list: input, room and LAN are not asked, and the answer
    // goes out before list returns.
    if (s_.synthetic) {
        dispatch("devices", JsonValue(JsonValue::Array{JsonValue(JsonValue::Object{
                                {"uid", NativeInput::syntheticUID},
                                {"name", s_.synthetic->name},
                                {"kind", NativeInput::kindSynthetic},
                                {"channels", s_.synthetic->channels},
                                {"sampleRate", std::int64_t{48000}},
                            })}));
        return;
    }
    JsonValue::Array local;
    for (const auto& device : s_.input.sources()) local.push_back(localRow(device));
    // Only the answer to the latest request is sent. If requests 4 and 5 overlap, the answer to 4
    // finds the serial at 5 and is discarded, whichever arrives first.
    const std::uint64_t serial = ++sourceListSerial_;
    // Room and main queue outlive the meter; only the answer needs the meter itself.
    s_.work.post(
        [&room = s_.room, &main = s_.main, weak = std::weak_ptr(alive_), serial, local = std::move(local)]() mutable {
            JsonValue::Array rows;
            for (const auto& source : room.sources()) rows.push_back(roomRow(source));
            main.after(std::chrono::milliseconds(0),
                       [weak, serial, rows = std::move(rows), local = std::move(local)]() mutable {
                           const auto alive = weak.lock();
                           if (!alive || !*alive) return;
                           NativeMeter& self = **alive;
                           if (self.sourceListSerial_ != serial) return; // a newer list is in flight
                           // LAN sources are read only now, back on the main queue, whereas the
                           // local rows date from the request. The page gets room rows first, then
                           // LAN, then local.
                           for (auto& row : self.s_.lan.nativeSources()) rows.push_back(std::move(row));
                           for (auto& row : local) rows.push_back(std::move(row));
                           self.dispatch("devices", JsonValue(std::move(rows)));
                       });
        });
}

void NativeMeter::start(const JsonValue& body) {
    // Labels and width fall back to their shorter names independently, so a body may mix the two
    // forms.
    auto labels = textsMember(body, "measurementLabels");
    if (!labels) labels = textsMember(body, "labels");
    auto width = integerMember(body, "measurementChannels");
    if (!width) width = integerMember(body, "channels");
    const std::string token = textMember(body, "token");
    const std::string uid = textMember(body, "uid");
    const std::int64_t delay = integerMember(body, "stemDelay").value_or(0);

    // A missing width or delay reaches the input as 0 and missing labels as an empty list. On an
    // error the pump and the reset token stay as they were, and the page gets its own token back
    // to match the failure to its request.
    if (const auto error = s_.input.start(uid, width.value_or(0), labels.value_or(std::vector<std::string>{}), delay)) {
        dispatch("error",
                 JsonValue(JsonValue::Object{{"code", error->code}, {"message", error->message}, {"token", token}}));
        return;
    }
    // A new capture begins with "0", which no reset command can set because isCanonicalDecimal
    // refuses it.
    meterResetToken_ = "0";
    rerovevStatus_ = "online";
    // The first tick is due 1/60 s later through the main queue, so "started" is dispatched before
    // any snapshot of this capture.
    startSnapshotPump();
    const NativeInput::Source source = s_.input.source();
    JsonValue::Array indices(source.measurementIndices.begin(), source.measurementIndices.end());
    dispatch("started", JsonValue(JsonValue::Object{
                            {"name", source.deviceName},
                            {"channels", source.channels},
                            {"sampleRate", s_.input.sampleRate()},
                            {"kind", source.sourceKind},
                            {"audioSystem", std::string(NativeInput::audioSystemName(source.sourceKind))},
                            {"token", token},
                            {"captureSessionID", decimal(s_.input.currentSession())},
                            {"physicalSourceUID", source.physicalSourceUID},
                            {"captureChannels", source.captureChannels},
                            {"captureLabels", texts(source.captureLabels)},
                            {"captureRoleOrigin", source.captureRoleOrigin},
                            {"measurementChannels", source.channels},
                            {"measurementLabels", texts(source.measurementLabels)},
                            {"measurementIndices", JsonValue(std::move(indices))},
                        }));
}

void NativeMeter::stop(const JsonValue& body) {
    // Dropped first, so that a tick still queued finds no pump and returns.
    pump_.reset();
    const std::string token = textMember(body, "token");
    // Read before the input stops, so the answer names the capture being ended. Session 0 is sent
    // as an empty text.
    const std::uint64_t session = s_.input.currentSession();
    s_.input.stop();
    dispatch("stopped", JsonValue(JsonValue::Object{{"token", token},
                                                    {"captureSessionID", session ? decimal(session) : std::string()}}));
}

void NativeMeter::meter(const JsonValue& body) {
    const JsonValue* msg = body.find("msg");
    if (!msg || !msg->object()) return;
    MeterCommand command;
    if (const std::string* type = msg->findString("type")) command.type = *type;
    const auto flag = [&](std::string_view key) -> std::optional<bool> {
        // A missing or non-boolean field stays unset instead of turning into false.
        const JsonValue* value = msg->find(key);
        return value && value->boolean() ? std::optional(*value->boolean()) : std::nullopt;
    };
    command.value = flag("value");
    command.levels = flag("levels");
    command.aes17 = flag("aes17");
    if (const JsonValue* ms = msg->find("rmsWindowMs"); ms && ms->isNumber()) command.rmsWindowMs = ms->number();
    // A reset whose token is missing or not canonical still reaches the input, but later events
    // keep carrying the previous token.
    if (command.type == "reset")
        if (const std::string* token = msg->findString("meterResetToken"); token && isCanonicalDecimal(*token))
            meterResetToken_ = *token;
    s_.input.command(command);
}

void NativeMeter::stemDelay(const JsonValue& body) {
    const std::string* uid = body.findString("uid");
    const std::string* sessionText = body.findString("session");
    const auto delay = integerMember(body, "delay");
    if (!uid || !sessionText || !delay) return;
    const auto session = parseSession(*sessionText);
    // Session 0 is refused like unreadable text, in line with stop, which reports 0 as no session.
    if (!session || *session == 0) return;
    s_.input.setRerovevStemDelay(*uid, *session, *delay);
}

// Room commands act only on the source being captured now; a uid left over from an earlier source
// fails here and the command is ignored.
bool NativeMeter::runningRerovev(const std::string& uid) const {
    const NativeInput::Source source = s_.input.source();
    return source.sourceKind == NativeInput::kindRerovev && source.physicalSourceUID == uid;
}

void NativeMeter::resetRoom(const JsonValue& body) {
    const std::string* uid = body.findString("uid");
    if (!uid || !runningRerovev(*uid)) return;
    // Taken at the time of the request. The answer is sent even if the capture has changed since,
    // and this number lets the page tell which one it belongs to.
    const std::uint64_t session = s_.input.currentSession();
    s_.work.post([&room = s_.room, &main = s_.main, weak = std::weak_ptr(alive_), uid = *uid, session] {
        const bool ok = room.resetRoom(uid);
        main.after(std::chrono::milliseconds(0), [weak, uid, session, ok] {
            const auto alive = weak.lock();
            if (alive && *alive)
                (*alive)->dispatch(
                    "roomReset", JsonValue(JsonValue::Object{{"ok", ok}, {"uid", uid}, {"session", decimal(session)}}));
        });
    });
}

void NativeMeter::transportSync(const JsonValue& body) {
    const std::string* uid = body.findString("uid");
    const std::string* mode = body.findString("mode");
    if (!uid || !mode || !runningRerovev(*uid)) return;
    const std::uint64_t session = s_.input.currentSession();
    s_.work.post([&room = s_.room, &main = s_.main, weak = std::weak_ptr(alive_), uid = *uid, mode = *mode, session] {
        room.setTransportSync(uid, mode);
        // The mode is read back after being set, so the page learns what the room reports rather
        // than what it asked for. Without a reading no event is sent.
        auto readBack = room.transportSync(uid);
        main.after(std::chrono::milliseconds(0), [weak, uid, session, readBack = std::move(readBack)] {
            const auto alive = weak.lock();
            if (!alive || !*alive || !readBack) return;
            NativeMeter& self = **alive;
            // A mode read for an earlier capture must not be shown for the present one.
            if (self.s_.input.currentSession() != session) return;
            self.dispatch(
                "rerovevTransportSync",
                JsonValue(JsonValue::Object{{"uid", uid}, {"session", decimal(session)}, {"mode", *readBack}}));
        });
    });
}

// ---- the pump ----

void NativeMeter::startSnapshotPump() {
    // An earlier pump ends here even when the input turns out not to be running.
    pump_.reset();
    if (!s_.input.running()) return;
    Pump pump;
    // Marks the ticks of this pump. If pump 3 is replaced while its tick is still queued, that
    // tick later finds generation 4 and neither runs nor schedules another.
    pump.generation = ++pumpGeneration_;
    const NativeInput::Source source = s_.input.source();
    // Only a route of kind 's' sets stemUID, and with it the name checks in tick.
    if (const auto route = Room::sharedWireRoute(source.physicalSourceUID); route && route->kind == 's')
        pump.stemUID = source.physicalSourceUID;
    pump.session = s_.input.currentSession();
    pump.startedAt = s_.uptime();
    rerovevStemName_ = source.deviceName;
    // Zero lets the first tick look the name up at once, unless an earlier lookup is still
    // pending.
    nextRerovevStemNameCheck_ = 0;
    pump_ = std::move(pump);
    scheduleTick();
}

void NativeMeter::scheduleTick() {
    // Due times on a fixed 1/60 s grid from the pump's start, so a late tick does not push the
    // later ones back: 60 ticks a second on average, whatever the main loop's rounding.
    const double due = pump_->startedAt + static_cast<double>(++pump_->ticks) / 60.0;
    // Rounds up to whole milliseconds so that a tick does not come early. Tick 1, due at 16.67 ms,
    // waits 17 ms; run at 17 ms, it leaves 16.33 ms to tick 2, again 17; from 34 ms, tick 3 is due
    // at 50 and waits 16. Subtracting 1e-6 keeps a rounding error just above a whole number from
    // costing another millisecond, and an overdue tick waits 0.
    const auto delay = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::max(0.0, std::ceil((due - s_.uptime()) * 1000.0 - 1e-6))));
    s_.main.after(delay, [weak = std::weak_ptr(alive_), generation = pump_->generation] {
        const auto alive = weak.lock();
        if (!alive || !*alive) return;
        NativeMeter& self = **alive;
        if (!self.pump_ || self.pump_->generation != generation) return; // stopped or restarted
        self.tick();
        // tick may have ended the pump through sourceLost, so it is checked again before being
        // used for the next due time.
        if (self.pump_ && self.pump_->generation == generation) self.scheduleTick();
    });
}

void NativeMeter::tick() {
    // The return is needed: sourceLost clears pump_, which the next line dereferences.
    if (const auto lost = s_.input.captureLost(std::chrono::duration<double>(s_.uptime()))) return sourceLost(*lost);
    if (pump_->stemUID) refreshRerovevStemName(*pump_->stemUID, pump_->session);
    // While a rerovev source has another status, statistics and snapshots are left unread, but the
    // name check above goes on.
    if (s_.input.source().sourceKind == NativeInput::kindRerovev && rerovevStatus_ != "online") return;

    if (const auto stats = s_.input.readHistoryStatistics()) {
        const auto& p = stats->point;
        const bool lraValid = p.lra_valid == 1;
        // Without the valid flag the range figures are replaced by an empty JsonValue, so the page
        // cannot take them for measurements.
        const auto lraValue = [&](double v) { return lraValid ? JsonValue(v) : JsonValue(); };
        // The 64-bit numbers travel as decimal text because a JavaScript number is exact only up
        // to 2^53: 9007199254740993 would arrive as 9007199254740992.
        dispatch("nativeHistoryStatistics", JsonValue(JsonValue::Object{
                                                {"uid", stats->uid},
                                                {"meterResetToken", meterResetToken_},
                                                {"session", decimal(stats->session)},
                                                {"rerovevResetEpoch", decimal(stats->rerovevResetEpoch)},
                                                {"generation", decimal(p.generation)},
                                                {"epoch", decimal(p.epoch)},
                                                {"sequence", decimal(p.sequence)},
                                                {"resetSerial", decimal(p.reset_serial)},
                                                {"captureEnd", std::to_string(p.capture_end)},
                                                {"integrated", p.integrated},
                                                {"lraValid", lraValid},
                                                {"lra", lraValue(p.lra)},
                                                {"lraLow", lraValue(p.lra_low)},
                                                {"lraHigh", lraValue(p.lra_high)},
                                            }));
    }
    // When a tick has both, the statistics go out before the snapshot. The script tests for the
    // page's dispatch function first, so a page that has not defined it skips the snapshot without
    // an error.
    if (const auto snapshot = s_.input.takeSnapshot()) {
        // Assembled by hand: the meter JSON goes to the page as the core wrote it.
        s_.evaluate("void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('snapshot', {\"session\":\"" +
                    decimal(snapshot->session) + "\",\"meterResetToken\":\"" + meterResetToken_ +
                    "\",\"rerovevResetEpoch\":\"" + decimal(snapshot->rerovevResetEpoch) +
                    "\",\"s\":" + snapshot->json + "}))");
    }
}

void NativeMeter::sourceLost(const std::string& message) {
    // Nothing of the cut stream reaches the page: the pump ends with the capture, before another
    // snapshot is taken.
    const std::uint64_t session = s_.input.currentSession();
    // The session was read above because the event must name the lost capture. Pump and input are
    // both down before the page hears of it.
    pump_.reset();
    s_.input.stop();
    dispatch("sourceLost", JsonValue(JsonValue::Object{{"session", decimal(session)}, {"message", message}}));
}

// Runs on every tick for a stem source, yet within one pump begins at most one lookup a second,
// and none while another is pending. The room is asked on the work queue, so a slow answer does
// not hold up the ticks.
void NativeMeter::refreshRerovevStemName(const std::string& uid, std::uint64_t session) {
    const double now = s_.uptime();
    if (rerovevStemNameLookupPending_ || now < nextRerovevStemNameCheck_) return;
    nextRerovevStemNameCheck_ = now + 1;
    rerovevStemNameLookupPending_ = true;
    s_.work.post([&room = s_.room, &main = s_.main, weak = std::weak_ptr(alive_), uid, session] {
        const auto source = room.source(uid);
        std::optional<std::string> name = source ? source->stemName : std::nullopt;
        main.after(std::chrono::milliseconds(0), [weak, uid, session, name = std::move(name)] {
            const auto alive = weak.lock();
            if (!alive || !*alive) return;
            NativeMeter& self = **alive;
            // Cleared before the tests for a stale answer; an early return that skipped this would
            // block every later lookup.
            self.rerovevStemNameLookupPending_ = false;
            if (self.s_.input.currentSession() != session || self.s_.input.source().physicalSourceUID != uid) return;
            if (!name || *name == self.rerovevStemName_) return;
            // Remembered so that the next lookup reports only a further change of name.
            self.rerovevStemName_ = *name;
            self.dispatch("rerovevName",
                          JsonValue(JsonValue::Object{{"uid", uid}, {"session", decimal(session)}, {"name", *name}}));
        });
    });
}

} // namespace kirvo
