/*
 * Turns heal state into the JSON text of the heal replies. The pins, the window object and the two
 * reply builders work on plain values, so other code can use them on copies. The two
 * MasterProgrammeServices methods read the live programme and the room state, turn them into pins
 * and pass them to the builders.
 */
#include "master_services/MasterHealJson.h"

#include "master/RerovevHealStatus.h"
#include "master_services/MasterProgrammeJson.h"
#include "master_services/MasterProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {

namespace {

const char* boolText(bool b) {
    return b ? "true" : "false";
}

HealReplyPins pinsOf(const RerovevMasterProgramme::View& view, const RoomState& state) {
    HealReplyPins pins;
    pins.sourceId = view.sourceId;
    pins.sessionSerial = view.sessionSerial;
    pins.resetAuthorityEpoch = state.resetAuthorityEpoch;
    pins.generation = view.generation;
    return pins;
}

} // namespace

std::string healPinsJson(const HealReplyPins& pins) {
    std::string out = "\"sourceId\":" + escaped(pins.sourceId);
    // A 64-bit serial stands in quotes, so a reader that keeps JSON numbers as doubles does not
    // lose digits above 2^53.
    out += ",\"sessionSerial\":" + quoted(pins.sessionSerial);
    out += ",\"resetAuthorityEpoch\":" + escaped(pins.resetAuthorityEpoch);
    out += ",\"generation\":" + std::to_string(pins.generation);
    return out;
}

std::string healWindowJson(const ProgrammeHealWindow& window) {
    std::string out = "{\"firstFrame\":" + quoted(window.firstFrame);
    out += ",\"endFrame\":" + quoted(window.endFrame);
    out += ",\"base\":" + decimalText(window.base);
    out += std::string(",\"pulldown\":") + boolText(window.pulldown);
    out += std::string(",\"drop\":") + boolText(window.drop);
    if (window.nativeClock) out += ",\"nativeClock\":true";
    return out + "}";
}

std::string healInfoReply(const HealReplyPins& pins, const RerovevMasterProgramme::HealClock& clock, bool nativeClock) {
    std::string out = "{" + healPinsJson(pins);
    out += ",\"clockStatus\":" + escaped(clock.status);
    if (nativeClock) {
        out += ",\"nativeClock\":true";
        // The two values have separate conditions: originalSeconds depends on its own flag and
        // coordinateOffset on the clock's nativeClock, so one can be null while the other is a
        // number.
        out += ",\"originalSeconds\":" + (clock.hasOriginalSeconds ? exactNumber(clock.originalSeconds) : "null");
        out += ",\"coordinateOffset\":" + (clock.nativeClock ? exactNumber(clock.coordinateOffset) : "null");
    }
    out += ",\"ingesterRevision\":" + quoted(clock.ingesterRevision);
    out += ",\"selectionRevision\":" + quoted(clock.selectionRevision);
    out += ",\"earlierRuns\":" + decimalText(clock.earlierRuns);
    if (clock.hasHost) {
        out += ",\"host\":" + quotedSigned(clock.hostSample);
        out += ",\"sampleRate\":" + exactNumber(clock.sampleRate);
        out += ",\"base\":" + decimalText(clock.base);
        out += std::string(",\"pulldown\":") + boolText(clock.pulldown);
        out += std::string(",\"drop\":") + boolText(clock.drop);
        out += ",\"origin\":" + exactNumber(clock.origin);
    }
    // Unlike the host members, this one is written in every reply, as null when no window is
    // active.
    out += ",\"activeWindow\":" + (clock.hasActiveWindow ? healWindowJson(clock.activeWindow) : "null");
    return out + "}\n";
}

std::string healClearReply(const HealReplyPins& pins, std::uint64_t selectionRevision, const char* status) {
    std::string out = "{" + healPinsJson(pins);
    out += ",\"selectionRevision\":" + quoted(selectionRevision);
    out += ",\"planStatus\":" + escaped(status);
    out += std::string(",\"cleared\":") + boolText(heal_status::isOk(status));
    return out + "}\n";
}

std::string MasterProgrammeServices::healInfoJson(RoomState& state, bool nativeClock) {
    return healInfoReply(pinsOf(programme_.view, state), programme_.liveHealClock(nativeClock), nativeClock);
}

std::string MasterProgrammeServices::healClearJson(RoomState& state, std::uint64_t generation,
                                                   std::uint64_t selectionRevision) {
    std::uint64_t revision = 0;
    // The call fills revision through its reference, and the reply is built from the returned
    // status whether or not the clear succeeded.
    const char* status = programme_.clearHealRestriction(selectionRevision, revision);
    // The pins are taken after the clear, so the session serial is the one it left behind. The
    // generation is then overwritten with the caller's, which the reply echoes.
    HealReplyPins pins = pinsOf(programme_.view, state);
    pins.generation = static_cast<std::int64_t>(generation);
    return healClearReply(pins, revision, status);
}

} // namespace kirvo
