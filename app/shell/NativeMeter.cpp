#include "shell/NativeMeter.h"

#include "shell/PageScripts.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

namespace {

using Room = RerovevRoomClient;

std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

std::optional<std::int64_t> integerMember(const JsonValue& body, std::string_view key) {
    const JsonValue* value = body.find(key);
    if (!value) return std::nullopt;
    const auto number = value->number();
    if (!number || !std::isfinite(*number) || std::trunc(*number) != *number) return std::nullopt;
    if (*number < -9.2e18 || *number > 9.2e18) return std::nullopt;
    return static_cast<std::int64_t>(*number);
}

std::optional<std::vector<std::string>> textsMember(const JsonValue& body, std::string_view key) {
    const JsonValue* value = body.find(key);
    if (!value || !value->array()) return std::nullopt;
    std::vector<std::string> texts;
    for (const auto& item : *value->array()) {
        if (!item.string()) return std::nullopt;
        texts.push_back(*item.string());
    }
    return texts;
}

std::string textMember(const JsonValue& body, std::string_view key) {
    const std::string* text = body.findString(key);
    return text ? *text : std::string();
}

/// An unsigned 64-bit decimal with an optional leading "+".
std::optional<std::uint64_t> parseSession(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

JsonValue texts(const std::vector<std::string>& items) {
    JsonValue::Array array(items.begin(), items.end());
    return JsonValue(std::move(array));
}

JsonValue optionalNumber(const std::optional<double>& value) {
    return value ? JsonValue(*value) : JsonValue();
}

JsonValue roomRow(const Room::Source& source) {
    return JsonValue(JsonValue::Object{
        {"uid", source.uid},
        {"name", source.name},
        {"channels", static_cast<std::int64_t>(source.labels.size())},
        {"sampleRate", source.rate},
        {"kind", NativeInput::kindRerovev},
        {"groupId", source.groupId.value_or("")},
        {"roomId", source.roomId.value_or("")},
        {"stemName", source.stemName.value_or("")},
        {"labels", texts(source.labels)},
    });
}

JsonValue localRow(const NativeInput::Device& device) {
    return JsonValue(JsonValue::Object{{"uid", device.uid},
                                       {"name", device.name},
                                       {"kind", device.kind},
                                       {"channels", device.inputs},
                                       {"sampleRate", device.rate}});
}

/// A JSON text passed through as read; null when it does not parse.
JsonValue asRead(const std::string& json) {
    auto value = JsonValue::parse(json);
    return value ? std::move(*value) : JsonValue();
}

JsonValue::Object programmePayload(const Room::Programme& p, const Room::ProgrammeDistribution* distribution,
                                   const Room::ProgrammeRadar* radar) {
    JsonValue::Object out{
        {"available", true},
        {"generation", p.generation},
        {"sessionSerial", decimal(p.sessionSerial)},
        {"seconds", p.seconds},
        {"m", optionalNumber(p.momentary)},
        {"s", optionalNumber(p.shortTerm)},
        {"i", optionalNumber(p.integrated)},
        {"lra", optionalNumber(p.lra)},
        {"truePeakDb", optionalNumber(p.truePeakDb)},
        {"mMax", optionalNumber(p.momentaryMax)},
        {"sMax", optionalNumber(p.shortTermMax)},
        {"incomplete", p.incomplete},
        {"measured", p.measured},
        {"paused", p.paused},
        {"historyAvailable", p.historyAvailable},
        {"historyIncomplete", p.historyIncomplete},
        {"retainedHops", static_cast<std::int64_t>(p.retainedHops)},
        {"evictedHops", decimal(p.evictedHops)},
    };
    if (p.authorityEpoch) out.push_back({"authorityEpoch", *p.authorityEpoch});
    if (!p.currentShort.empty()) out.push_back({"currentShort", asRead(p.currentShort)});
    if (!p.clockStatistics.empty()) out.push_back({"clockStatistics", asRead(p.clockStatistics)});
    if (!p.plainRms.empty()) out.push_back({"plainRms", asRead(p.plainRms)});
    // A distribution or radar of another session or generation describes another programme.
    if (distribution && distribution->sessionSerial == p.sessionSerial && distribution->generation == p.generation) {
        const auto counts = [](const std::vector<std::uint64_t>& bins) {
            return JsonValue(JsonValue::Array(bins.begin(), bins.end()));
        };
        out.push_back(
            {"distribution", JsonValue(JsonValue::Object{{"m", counts(distribution->momentary)},
                                                         {"s", counts(distribution->shortTerm)},
                                                         {"lo", std::int64_t{-70}},
                                                         {"step", 0.5},
                                                         {"i", optionalNumber(distribution->integrated)},
                                                         {"lraLow", optionalNumber(distribution->lraLow)},
                                                         {"lraHigh", optionalNumber(distribution->lraHigh)}})});
    }
    if (radar && radar->sessionSerial == p.sessionSerial && radar->generation == p.generation) {
        const auto levels = [](const std::vector<std::optional<double>>& values) {
            JsonValue::Array array;
            for (const auto& v : values) array.push_back(optionalNumber(v));
            return JsonValue(std::move(array));
        };
        out.push_back({"radar", JsonValue(JsonValue::Object{{"total", static_cast<std::int64_t>(radar->total)},
                                                            {"m", levels(radar->momentary)},
                                                            {"s", levels(radar->shortTerm)}})});
    }
    return out;
}

/// Writes uid and session first, replacing members of those names.
JsonValue withSource(const std::string& uid, std::uint64_t session, JsonValue::Object members) {
    JsonValue::Object out{{"uid", uid}, {"session", decimal(session)}};
    for (auto& member : members)
        if (member.key != "uid" && member.key != "session") out.push_back(std::move(member));
    return JsonValue(std::move(out));
}

} // namespace

bool isCanonicalDecimal(std::string_view text) {
    if (text.empty() || text.front() == '0') return false;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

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

NativeMeter::NativeMeter(Services services) : s_(std::move(services)), alive_(std::make_shared<NativeMeter*>(this)) {}

NativeMeter::~NativeMeter() {
    *alive_ = nullptr;
}

void NativeMeter::onMain(std::function<void(NativeMeter&)> task) {
    s_.main.after(std::chrono::milliseconds(0), [weak = std::weak_ptr(alive_), task = std::move(task)] {
        const auto alive = weak.lock();
        if (alive && *alive) task(**alive);
    });
}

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
                           for (auto& row : self.s_.lan.nativeSources()) rows.push_back(std::move(row));
                           for (auto& row : local) rows.push_back(std::move(row));
                           self.dispatch("devices", JsonValue(std::move(rows)));
                       });
        });
}

void NativeMeter::start(const JsonValue& body) {
    auto labels = textsMember(body, "measurementLabels");
    if (!labels) labels = textsMember(body, "labels");
    auto width = integerMember(body, "measurementChannels");
    if (!width) width = integerMember(body, "channels");
    const std::string token = textMember(body, "token");
    const std::string uid = textMember(body, "uid");
    const std::int64_t delay = integerMember(body, "stemDelay").value_or(0);

    if (const auto error = s_.input.start(uid, width.value_or(0), labels.value_or(std::vector<std::string>{}), delay)) {
        dispatch("error",
                 JsonValue(JsonValue::Object{{"code", error->code}, {"message", error->message}, {"token", token}}));
        return;
    }
    meterResetToken_ = "0";
    rerovevStatus_ = "online";
    startSnapshotPump();
    const NativeInput::Source source = s_.input.source();
    JsonValue::Array indices(source.measurementIndices.begin(), source.measurementIndices.end());
    dispatch("started", JsonValue(JsonValue::Object{
                            {"name", source.deviceName},
                            {"channels", source.channels},
                            {"sampleRate", s_.input.sampleRate()},
                            {"kind", source.sourceKind},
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
    pump_.reset();
    const std::string token = textMember(body, "token");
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
        const JsonValue* value = msg->find(key);
        return value && value->boolean() ? std::optional(*value->boolean()) : std::nullopt;
    };
    command.value = flag("value");
    command.levels = flag("levels");
    command.aes17 = flag("aes17");
    if (const JsonValue* ms = msg->find("rmsWindowMs"); ms && ms->isNumber()) command.rmsWindowMs = ms->number();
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
    if (!session || *session == 0) return;
    s_.input.setRerovevStemDelay(*uid, *session, *delay);
}

bool NativeMeter::runningRerovev(const std::string& uid) const {
    const NativeInput::Source source = s_.input.source();
    return source.sourceKind == NativeInput::kindRerovev && source.physicalSourceUID == uid;
}

void NativeMeter::resetRoom(const JsonValue& body) {
    const std::string* uid = body.findString("uid");
    if (!uid || !runningRerovev(*uid)) return;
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
        auto readBack = room.transportSync(uid);
        main.after(std::chrono::milliseconds(0), [weak, uid, session, readBack = std::move(readBack)] {
            const auto alive = weak.lock();
            if (!alive || !*alive || !readBack) return;
            NativeMeter& self = **alive;
            if (self.s_.input.currentSession() != session) return;
            self.dispatch(
                "rerovevTransportSync",
                JsonValue(JsonValue::Object{{"uid", uid}, {"session", decimal(session)}, {"mode", *readBack}}));
        });
    });
}

// ---- the pump ----

void NativeMeter::startSnapshotPump() {
    pump_.reset();
    if (!s_.input.running()) return;
    Pump pump;
    pump.generation = ++pumpGeneration_;
    const NativeInput::Source source = s_.input.source();
    if (const auto route = Room::sharedWireRoute(source.physicalSourceUID); route && route->kind == 's')
        pump.stemUID = source.physicalSourceUID;
    pump.session = s_.input.currentSession();
    pump.startedAt = s_.uptime();
    rerovevStemName_ = source.deviceName;
    nextRerovevStemNameCheck_ = 0;
    pump_ = std::move(pump);
    scheduleTick();
}

void NativeMeter::scheduleTick() {
    // Due times on a fixed 1/60 s grid from the pump's start, so a late tick does not push the
    // later ones back: 60 ticks a second on average, whatever the main loop's rounding.
    const double due = pump_->startedAt + static_cast<double>(++pump_->ticks) / 60.0;
    const auto delay = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::max(0.0, std::ceil((due - s_.uptime()) * 1000.0 - 1e-6))));
    s_.main.after(delay, [weak = std::weak_ptr(alive_), generation = pump_->generation] {
        const auto alive = weak.lock();
        if (!alive || !*alive) return;
        NativeMeter& self = **alive;
        if (!self.pump_ || self.pump_->generation != generation) return; // stopped or restarted
        self.tick();
        if (self.pump_ && self.pump_->generation == generation) self.scheduleTick();
    });
}

void NativeMeter::tick() {
    if (pump_->stemUID) refreshRerovevStemName(*pump_->stemUID, pump_->session);
    if (s_.input.source().sourceKind == NativeInput::kindRerovev && rerovevStatus_ != "online") return;

    if (const auto stats = s_.input.readHistoryStatistics()) {
        const auto& p = stats->point;
        const bool lraValid = p.lra_valid == 1;
        const auto lraValue = [&](double v) { return lraValid ? JsonValue(v) : JsonValue(); };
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
    if (const auto snapshot = s_.input.takeSnapshot()) {
        // Assembled by hand: the meter JSON goes to the page as the core wrote it.
        s_.evaluate("void (window.__kirvoNativeDispatch && window.__kirvoNativeDispatch('snapshot', {\"session\":\"" +
                    decimal(snapshot->session) + "\",\"meterResetToken\":\"" + meterResetToken_ +
                    "\",\"rerovevResetEpoch\":\"" + decimal(snapshot->rerovevResetEpoch) +
                    "\",\"s\":" + snapshot->json + "}))");
    }
}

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
            self.rerovevStemNameLookupPending_ = false;
            if (self.s_.input.currentSession() != session || self.s_.input.source().physicalSourceUID != uid) return;
            if (!name || *name == self.rerovevStemName_) return;
            self.rerovevStemName_ = *name;
            self.dispatch("rerovevName",
                          JsonValue(JsonValue::Object{{"uid", uid}, {"session", decimal(session)}, {"name", *name}}));
        });
    });
}

// ---- the input's hooks ----

RerovevHooks NativeMeter::makeHooks() {
    using Uid = const std::string&;
    MainExecutor* main = &s_.main;
    MeterInput* input = &s_.input;
    MeterLan* lan = &s_.lan;
    const std::weak_ptr<NativeMeter*> weak = alive_;
    // Runs send(meter) on the main thread when the meter still exists and session is current.
    const auto hop = [main, weak](std::uint64_t session, std::function<void(NativeMeter&)> send) {
        main->after(std::chrono::milliseconds(0), [weak, session, send = std::move(send)] {
            const auto alive = weak.lock();
            if (!alive || !*alive) return;
            NativeMeter& self = **alive;
            if (self.s_.input.currentSession() != session) return; // a report of an older session
            send(self);
        });
    };
    // The programme-side reports are only for the running Zadudiv source itself.
    const auto forRunningSource = [](NativeMeter& self, const std::string& uid) { return self.runningRerovev(uid); };

    RerovevHooks hooks;
    hooks.onRerovevStatus = [hop](Uid uid, std::uint64_t session, const std::string& status) {
        hop(session, [uid, session, status](NativeMeter& self) {
            if (self.s_.input.source().physicalSourceUID != uid) return;
            self.rerovevStatus_ = status;
            self.dispatch("rerovevStatus", withSource(uid, session, {{"status", status}}));
        });
    };
    hooks.onRerovevFormatChange = [hop](Uid uid, std::uint64_t session, std::int64_t channels) {
        hop(session, [uid, session, channels](NativeMeter& self) {
            self.dispatch("rerovevFormatChange", withSource(uid, session, {{"channels", channels}}));
        });
    };
    hooks.onRerovevTransport = [hop](Uid uid, std::uint64_t session, const RerovevTransport& report) {
        hop(session, [uid, session, json = report.json()](NativeMeter& self) {
            auto value = JsonValue::parse(json);
            if (!value || !value->object()) return;
            self.dispatch("rerovevTransport", withSource(uid, session, std::move(*value->object())));
        });
    };
    hooks.onRerovevTransportSync = [hop](Uid uid, std::uint64_t session, const std::string& mode) {
        hop(session, [uid, session, mode](NativeMeter& self) {
            self.dispatch("rerovevTransportSync", withSource(uid, session, {{"mode", mode}}));
        });
    };
    hooks.onRerovevReset = [hop, input](Uid uid, std::uint64_t session) {
        const std::uint64_t epoch = input->currentRerovevResetEpoch();
        hop(session, [uid, session, epoch](NativeMeter& self) {
            self.dispatch("rerovevReset", withSource(uid, session, {{"resetEpoch", decimal(epoch)}}));
        });
    };
    hooks.onRerovevPlainRms = [hop, forRunningSource](Uid uid, std::uint64_t session,
                                                      const std::optional<Room::PlainRms>& rms) {
        hop(session, [uid, session, rms, forRunningSource](NativeMeter& self) {
            if (!forRunningSource(self, uid)) return;
            JsonValue::Object members{{"available", rms.has_value()}};
            if (rms) {
                members.push_back({"sourceId", rms->sourceId});
                members.push_back({"generation", rms->generation});
                members.push_back({"sessionSerial", decimal(rms->sessionSerial)});
                members.push_back({"plainRms", asRead(rms->value)});
                if (rms->authorityEpoch) members.push_back({"authorityEpoch", *rms->authorityEpoch});
            }
            self.dispatch("rerovevPlainRms", withSource(uid, session, std::move(members)));
        });
    };
    hooks.onRerovevProgramme = [hop, forRunningSource](Uid uid, std::uint64_t session,
                                                       const RerovevHooks::Shared<Room::Programme>& programme,
                                                       const RerovevHooks::Shared<Room::ProgrammeDistribution>& dist,
                                                       const RerovevHooks::Shared<Room::ProgrammeRadar>& radar) {
        hop(session, [uid, session, programme, dist, radar, forRunningSource](NativeMeter& self) {
            if (!forRunningSource(self, uid)) return;
            JsonValue::Object members = programme ? programmePayload(*programme, dist.get(), radar.get())
                                                  : JsonValue::Object{{"available", false}};
            self.dispatch("rerovevProgramme", withSource(uid, session, std::move(members)));
        });
    };
    hooks.onRerovevTimelinePage = [hop,
                                   forRunningSource](Uid uid, std::uint64_t session,
                                                     const RerovevHooks::Shared<Room::ProgrammeTimelinePage>& page) {
        hop(session, [uid, session, page, forRunningSource](NativeMeter& self) {
            if (!page || !forRunningSource(self, uid)) return;
            JsonValue::Array rows;
            for (const auto& row : page->rows) rows.push_back(asRead(row.json));
            self.dispatch(
                "rerovevTimelinePage",
                withSource(uid, session,
                           {{"authorityEpoch", page->authorityEpoch ? JsonValue(*page->authorityEpoch) : JsonValue()},
                            {"sessionSerial", decimal(page->sessionSerial)},
                            {"generation", page->generation},
                            {"revision", decimal(page->revision)},
                            {"total", page->total},
                            {"retained", static_cast<std::int64_t>(page->retained)},
                            {"hasPartial", page->hasPartial},
                            {"incomplete", page->incomplete},
                            {"cursorEvicted", page->cursorEvicted},
                            {"rows", JsonValue(std::move(rows))}}));
        });
    };

    hooks.lanSource = [lan](Uid uid) { return lan->source(uid); };
    hooks.lanProgramme = [lan](Uid uid) { return lan->programme(uid); };
    hooks.lanPlainRms = [lan](Uid uid) { return lan->plainRms(uid); };
    hooks.lanRadar = [lan](Uid uid, const Room::Programme& programme) { return lan->programmeRadar(uid, programme); };
    hooks.lanDistribution = [lan](Uid uid, std::uint64_t session, const std::string& epoch) {
        return lan->programmeDistribution(uid, session, epoch);
    };
    hooks.lanTimeline = [lan](Uid uid, std::uint64_t session, const std::string& epoch,
                              std::optional<std::uint64_t> after,
                              std::int64_t limit) { return lan->programmeTimeline(uid, session, epoch, after, limit); };
    hooks.lanTakePCM = [lan](const Room::Source& source, std::int64_t frames,
                             const std::optional<Room::PCMCursor>& cursor,
                             std::int64_t stemDelay) { return lan->takeNativePCM(source, frames, cursor, stemDelay); };
    return hooks;
}

} // namespace kirvo
