/*
 * Builds the table of callbacks through which the audio input reports to the page and reads the
 * LAN receiver. An event hook packs its arguments into a task for the main executor; there the
 * task looks up the meter again, compares the session, builds the members and sends them through
 * withSource and dispatch. Some reports must also name the running source. The lan hooks take no
 * such detour: they return the receiver's answer to the caller directly.
 */
#include "shell/NativeMeter.h"
#include "shell/NativeMeterPayloads.h"

namespace kirvo {

using namespace meterpayload;
using Room = RerovevRoomClient;

RerovevHooks NativeMeter::makeHooks() {
    using Uid = const std::string&;
    // These are the addresses of the services themselves, not of the meter or its members, and
    // "this" is not captured. The hooks may therefore be called after the meter is gone, but not
    // after the executor, the input or the receiver is.
    MainExecutor* main = &s_.main;
    MeterInput* input = &s_.input;
    MeterLan* lan = &s_.lan;
    // Weak, so that a task still waiting in the queue does not keep the token alive.
    const std::weak_ptr<NativeMeter*> weak = alive_;
    // Runs send(meter) on the main thread when the meter still exists and session is current.
    const auto hop = [main, weak](std::uint64_t session, std::function<void(NativeMeter&)> send) {
        // The task owns everything it captures, because the references passed to a hook need not
        // be valid any more when it runs.
        main->after(std::chrono::milliseconds(0), [weak, session, send = std::move(send)] {
            const auto alive = weak.lock();
            // Gone shows in two ways: the token has been freed, or it still exists and its pointer
            // was cleared. The token is reset on the main thread, where this runs too, so the
            // meter cannot vanish between this check and send.
            if (!alive || !*alive) return;
            NativeMeter& self = **alive;
            // For example, a report made in session 7 that gets its turn after session 8 has begun
            // is dropped here, so the page does not take it for news of the new source.
            if (self.s_.input.currentSession() != session) return; // a report of an older session
            send(self);
        });
    };
    // The programme-side reports are only for the running Zadudiv source itself.
    const auto forRunningSource = [](NativeMeter& self, const std::string& uid) { return self.runningRerovev(uid); };

    RerovevHooks hooks;
    hooks.onRerovevStatus = [hop](Uid uid, std::uint64_t session, const std::string& status) {
        hop(session, [uid, session, status](NativeMeter& self) {
            // The session alone does not tell which source reported, so the uid is compared as
            // well, before the meter's own status changes.
            if (self.s_.input.source().physicalSourceUID != uid) return;
            // Stored before the event goes out, so the meter and the page hold the same status
            // once dispatch is called.
            self.rerovevStatus_ = status;
            self.dispatch("rerovevStatus", withSource(uid, session, {{"status", status}}));
        });
    };
    // Checked by session only; the event carries the uid, so the page can tell which source it
    // concerns.
    hooks.onRerovevFormatChange = [hop](Uid uid, std::uint64_t session, std::int64_t channels) {
        hop(session, [uid, session, channels](NativeMeter& self) {
            self.dispatch("rerovevFormatChange", withSource(uid, session, {{"channels", channels}}));
        });
    };
    hooks.onRerovevTransport = [hop](Uid uid, std::uint64_t session, const RerovevTransport& report) {
        // The report is turned into text on the caller's thread, so the task holds a string of its
        // own and no reference to the report.
        hop(session, [uid, session, json = report.json()](NativeMeter& self) {
            auto value = JsonValue::parse(json);
            // Text that does not parse, or parses to something other than an object, sends no
            // event, since its members are to be merged beside uid and session.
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
        // Read here and not in the task, so the event names the epoch as it was at the report. If
        // it is 4 now and 5 by the time the task runs, the page still gets "4".
        const std::uint64_t epoch = input->currentRerovevResetEpoch();
        hop(session, [uid, session, epoch](NativeMeter& self) {
            self.dispatch("rerovevReset", withSource(uid, session, {{"resetEpoch", decimal(epoch)}}));
        });
    };
    hooks.onRerovevPlainRms = [hop, forRunningSource](Uid uid, std::uint64_t session,
                                                      const std::optional<Room::PlainRms>& rms) {
        hop(session, [uid, session, rms, forRunningSource](NativeMeter& self) {
            if (!forRunningSource(self, uid)) return;
            // Without a reading the event still goes out, holding only available = false, so the
            // page learns that the value is gone.
            JsonValue::Object members{{"available", rms.has_value()}};
            if (rms) {
                members.push_back({"sourceId", rms->sourceId});
                members.push_back({"generation", rms->generation});
                members.push_back({"sessionSerial", decimal(rms->sessionSerial)});
                // The value is JSON text; parsing it makes it part of the payload instead of a
                // quoted string.
                members.push_back({"plainRms", asRead(rms->value)});
                // Left out when absent, whereas the timeline page below sends null for the same
                // member.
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
            // The distribution and radar are passed on as plain pointers that may be null;
            // programmePayload decides whether they belong to this programme. Without a programme
            // both are ignored.
            JsonValue::Object members = programme ? programmePayload(*programme, dist.get(), radar.get())
                                                  : JsonValue::Object{{"available", false}};
            self.dispatch("rerovevProgramme", withSource(uid, session, std::move(members)));
        });
    };
    hooks.onRerovevTimelinePage = [hop,
                                   forRunningSource](Uid uid, std::uint64_t session,
                                                     const RerovevHooks::Shared<Room::ProgrammeTimelinePage>& page) {
        hop(session, [uid, session, page, forRunningSource](NativeMeter& self) {
            // A missing page sends nothing, unlike a missing programme, which is reported as
            // unavailable.
            if (!page || !forRunningSource(self, uid)) return;
            JsonValue::Array rows;
            // A row that does not parse becomes null instead of being skipped, so the array keeps
            // the page's row count and order.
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

    // The hooks from here on have no liveness or session check, as they use only the receiver and
    // hand its answer back. They run on the caller's thread and rely on the receiver's own
    // locking.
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
