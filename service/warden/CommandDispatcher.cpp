/*
 * Runs one text command against the room state under `authorityMutex` and returns its reply.
 * `command` first brings the authority, the relay and the services up to date; it then either
 * takes a copy to format after the unlock or goes on to `dispatchLocked_`, an ordered chain of
 * tests on word and field count. The room resets share `resetRerovevRoomLocked_`, with the scoped
 * one adding checks of epoch and serial first. `registeredId` belongs to the calling connection
 * and is changed here on registration and detach; whether it is empty decides if the caller is
 * treated as a client or as a publisher.
 */
#include "warden/CommandDispatcher.h"

#include <unistd.h>

#include <algorithm>

#include "warden/BusFormatCommands.h"
#include "warden/ProgrammeServices.h"
#include "warden/PublisherLine.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {
using Role = RerovevRoomAuthority::Role;

const std::string replyOk = "OK\n";
const std::string errCommand = "ERR command\n";
const std::string errInvalid = "ERR invalid\n";
const std::string errRefused = "ERR refused\n";
const std::string errMissing = "ERR missing\n";
const std::string errUnavailable = "ERR unavailable\n";
const std::string capabilities = "CAP\ttransport,timecode,position,clock-runs\n";

// Zero is rejected like malformed text, so a serial, generation or revision of 0 is answered as
// invalid and is not compared with live state.
bool nonZeroOrdinal(const std::string& text, std::uint64_t& value) {
    return unsignedOrdinal(text, value) && value != 0;
}
} // namespace

std::string CommandDispatcher::command(const std::vector<std::string>& fields, const std::string& connection,
                                       std::string& registeredId, const std::string& scope) {
    // `fields` must have at least one entry, as the word is read without a size test.
    const std::string& word = fields[0];
    const std::size_t n = fields.size();
    std::string reply;
    // Declared outside the locked block so that `format()` can run after the mutex is released.
    std::unique_ptr<ProgrammeServices::DeferredReply> copy;
    {
        std::lock_guard lock(state_.authorityMutex);
        const std::int64_t now = state_.clock();
        // The tick comes first, so that the prune and the sync below work from the authority's
        // present sources.
        state_.authority.tick(now);
        state_.sharedPCM.prune(state_.authority);
        services_.sync(state_);
        // The heaviest meter replies copy their data under the mutex and are formatted after it.
        if (word == "M" && n == 1) {
            copy = services_.programmeCopy(state_, false, reply);
        } else if (word == "LOUDNESS" && n == 3 && fields[1] == "M" && fields[2] == state_.authority.masterId()) {
            copy = services_.programmeCopy(state_, true, reply);
        } else if (word == "LOUDNESS_RADAR" && (n == 5 || n == 6)) {
            copy = services_.stemRadarCopy(state_, fields, reply);
        } else {
            // Replies from here are built completely under the mutex. "LOUDNESS M" with an id
            // other than the master's also arrives here and is answered as unavailable.
            return dispatchLocked_(fields, connection, registeredId, scope, now);
        }
    }
    // Without a copy the answer is what the builder left in `reply`.
    return copy ? copy->format() : reply;
}

// Most branches test the field count together with the word, so a known word of the wrong length
// falls through to "ERR command". The bus-format words are matched by word alone, because their
// handlers check the shape and answer "ERR invalid".
std::string CommandDispatcher::dispatchLocked_(const std::vector<std::string>& f, const std::string& connection,
                                               std::string& registeredId, const std::string& scope, std::int64_t now) {
    const std::string& word = f[0];
    const std::size_t n = f.size();
    if (word == "FORMATGET" || word == "FORMATSET" || word == "FORMATSTATE")
        return layoutCommand(state_, f, connection, registeredId);
    if (word == "FORMATGROUPGET" || word == "FORMATGROUPSET") return groupLayoutCommand(state_, f, registeredId);
    if (word == "L" && n == 1) return stateJsonLocked_();
    if (word == "M" && n == 1) return services_.programmeJson(state_, false);
    if (word == "RMS" && n == 3 && (f[1] == "S" || f[1] == "G" || f[1] == "M"))
        return services_.sourcePlainRmsJson(state_, f[1], f[2], false);
    if (word == "LOUDNESS" && n == 2) return services_.stemMeterJson(state_, f[1], false);
    if (word == "LOUDNESS_RADAR" && (n == 5 || n == 6)) return services_.stemRadarJson(state_, f);
    if (word == "LOUDNESS" && n == 3 && f[1] == "G") return services_.stemMeterJson(state_, f[2], true);
    if (word == "LOUDNESS" && n == 3 && f[1] == "M")
        return f[2] == state_.authority.masterId() ? services_.programmeJson(state_, true) : errUnavailable;
    if (word == "C" && n == 1) return capabilities;
    if (word == "P" && n == 2) {
        for (const auto& s : state_.authority.sources())
            if (s.id == f[1])
                return "ROLE\t" + s.id + "\t" + (s.effectiveRole == Role::Master ? "M" : "S") + "\t" +
                       (s.standby ? "1" : "0") + "\n";
        return errMissing;
    }
    if (word == "T" && n == 2) {
        std::uint64_t serial = 0;
        if (!state_.sharedPCM.roomResetSerial(state_.authority, f[1], serial)) return errMissing;
        return "RESET\t" + decimalText(serial) + "\n";
    }
    if (word == "H" && n == 1) {
        if (registeredId.empty()) return errMissing;
        return state_.authority.touch(registeredId, connection, now) ? replyOk : errMissing;
    }
    if (word == "XR" && n == 5) return scopedResetLocked_(f, registeredId);
    if (word == "HEALINFO" && (n == 5 || (n == 6 && f[5] == "C"))) return healInfoLocked_(f, scope);
    if (word == "HEALCLEAR" && n == 7) return healClearLocked_(f, registeredId, scope);
    if (word == "X" && n == 2) return roomResetLocked_(f, connection, registeredId);
    if (word == "N" && (n == 2 || n == 3)) return syncModeLocked_(f, connection, registeredId);
    if (word == "D" && n == 1) {
        if (registeredId.empty()) return errMissing;
        // The id and the timecode are cleared after a successful detach; on failure the connection
        // keeps its id. Once cleared, the same connection can register again with "R".
        if (!state_.authority.detach(registeredId, connection, now)) return errMissing;
        state_.sourceTimecode.erase(registeredId);
        registeredId.clear();
        return replyOk;
    }
    if ((word == "R" || word == "U") && n == 8) return registrationLocked_(f, connection, registeredId, now);
    return errCommand;
}

std::string CommandDispatcher::registrationLocked_(const std::vector<std::string>& f, const std::string& connection,
                                                   std::string& registeredId, std::int64_t now) {
    RerovevRoomAuthority::Publisher publisher;
    if (!publisherFrom(f, connection, publisher)) return errInvalid;
    if (f[0] == "R") {
        // A connection carries one source at a time, so a second "R" is refused until "D" has
        // cleared the first.
        if (!registeredId.empty()) return errRefused;
        if (!state_.authority.attach(publisher, now)) return errRefused;
        registeredId = f[1];
        // Drops any timecode still stored under this id, so the new registration does not inherit
        // an old clock anchor or host mapping.
        state_.sourceTimecode.erase(registeredId);
        return replyOk;
    }
    // An update may change the description but not the id: it must name the source this connection
    // registered.
    if (registeredId.empty() || f[1] != registeredId) return errRefused;
    return state_.authority.update(registeredId, connection, publisher, now) ? replyOk : errRefused;
}

// True when `id` is the caller's own registered source, that source is held by this very
// connection and it is the effective master at this moment. A standby or replaced publisher that
// is not the effective master fails the last test.
bool CommandDispatcher::isSelfMasterLocked_(const std::string& id, const std::string& connection,
                                            const std::string& registeredId) const {
    for (const auto& s : state_.authority.sources())
        if (s.id == registeredId && s.id == id && s.connection == connection && s.effectiveRole == Role::Master)
            return true;
    return false;
}

std::string CommandDispatcher::syncModeLocked_(const std::vector<std::string>& f, const std::string& connection,
                                               const std::string& registeredId) {
    const std::string room = roomOfLocked_(f[1]);
    if (room.empty()) return errMissing;
    // Two fields read the mode and three set it; the read is open to publishers and clients alike.
    if (f.size() == 2) return std::string("SYNC\t") + syncModeName(state_.syncMode(room)) + "\n";
    RerovevTransportSync::Mode mode{};
    if (!RerovevTransportSync::parse(f[2], mode)) return errInvalid;
    // A client without a registered source may set the mode, but a publisher may do so only as the
    // master, naming itself. The mode was parsed before this, so a bad mode is reported as invalid
    // even to a publisher that would be refused.
    if (!registeredId.empty() && !isSelfMasterLocked_(f[1], connection, registeredId)) return errRefused;
    state_.roomSync[room] = mode;
    return replyOk;
}

std::string CommandDispatcher::roomResetLocked_(const std::vector<std::string>& f, const std::string& connection,
                                                const std::string& registeredId) {
    if (!registeredId.empty() && !isSelfMasterLocked_(f[1], connection, registeredId)) return errRefused;
    // The relay goes first: if it does not know the id, the services are left untouched.
    if (!resetRerovevRoomLocked_(f[1])) return errMissing;
    services_.resetRoom(state_, f[1]);
    return replyOk;
}

std::string CommandDispatcher::scopedResetLocked_(const std::vector<std::string>& f, const std::string& registeredId) {
    if (!registeredId.empty()) return errRefused;
    std::uint64_t serial = 0;
    // The fields are kind, id, serial and epoch. For example, "XR", "G", an id, "12" and the epoch
    // reset that group's room only if its meter serial is still 12, so a command based on an
    // outdated view changes nothing.
    if ((f[1] != "M" && f[1] != "S" && f[1] != "G") || !nonZeroOrdinal(f[3], serial)) return errInvalid;
    if (f[4] != state_.resetAuthorityEpoch) return errUnavailable;
    return resetScopedRoomLocked_(f[2], f[1], serial) ? replyOk : errUnavailable;
}

bool CommandDispatcher::healIdentityLocked_(const std::vector<std::string>& f, const std::string& scope) const {
    if (f[4] != state_.resetAuthorityEpoch) return false;
    // A LAN caller is held to its own room; an empty scope means no such limit.
    if (!scope.empty() && roomOfLocked_(f[2]) != scope) return false;
    const MasterIdentity master = services_.masterIdentity(state_);
    std::uint64_t serial = 0;
    // The result is not tested because both callers have already parsed this field as a non-zero
    // number.
    unsignedOrdinal(f[3], serial);
    // The authority and the services each have their own idea of the master. Both must name this
    // id, and the session serial must match.
    return !master.sourceId.empty() && f[2] == state_.authority.masterId() && f[2] == master.sourceId &&
           serial == master.sessionSerial;
}

std::string CommandDispatcher::healInfoLocked_(const std::vector<std::string>& f, const std::string& scope) {
    std::uint64_t serial = 0;
    if (f[1] != "M" || !nonZeroOrdinal(f[3], serial)) return errInvalid;
    if (!healIdentityLocked_(f, scope)) return errUnavailable;
    return services_.healInfoJson(state_, f.size() == 6);
}

std::string CommandDispatcher::healClearLocked_(const std::vector<std::string>& f, const std::string& registeredId,
                                                const std::string& scope) {
    if (!registeredId.empty()) return errRefused;
    std::uint64_t serial = 0, generation = 0, revision = 0;
    if (f[1] != "M" || !nonZeroOrdinal(f[3], serial) || !nonZeroOrdinal(f[5], generation) ||
        !nonZeroOrdinal(f[6], revision))
        return errInvalid;
    if (!healIdentityLocked_(f, scope)) return errUnavailable;
    const MasterIdentity master = services_.masterIdentity(state_);
    // The client's generation must be the master's current one: 4 is turned away once the master
    // is at 5. The revision is passed on for `healClearJson` to judge.
    if (master.generation == 0 || master.generation != generation) return errUnavailable;
    return services_.healClearJson(state_, generation, revision);
}

std::string CommandDispatcher::roomOfLocked_(const std::string& id) const {
    return state_.roomOfLocked(id);
}

bool CommandDispatcher::resetRerovevRoomLocked_(const std::string& id) {
    if (!state_.sharedPCM.resetRoom(state_.authority, id)) return false;
    const std::string room = roomOfLocked_(id);
    if (!room.empty()) {
        // Anchors are cleared for the sources of the whole room, not just for `id`, since the
        // reset covers all of them.
        for (auto& [sourceId, timecode] : state_.sourceTimecode)
            if (roomOfLocked_(sourceId) == room) timecode.clockAnchor.reset();
        services_.markMetersForReset(state_, room);
    }
    return true;
}

bool CommandDispatcher::resetScopedRoomLocked_(const std::string& id, const std::string& kind,
                                               std::uint64_t sessionSerial) {
    if (kind == "M") {
        // A master reset also needs `resettable`; the other kinds need an available meter with the
        // same serial.
        const MasterIdentity master = services_.masterIdentity(state_);
        if (master.sourceId.empty() || id != state_.authority.masterId() || id != master.sourceId ||
            sessionSerial != master.sessionSerial || !master.resettable)
            return false;
    } else {
        std::uint64_t meterSerial = 0;
        if (!services_.availableMeterSerial(state_, id, kind == "G", meterSerial) || meterSerial != sessionSerial)
            return false;
    }
    const std::string room = roomOfLocked_(id);
    if (room.empty() || !resetRerovevRoomLocked_(id)) return false;
    const std::string& masterId = state_.authority.masterId();
    // A stem or group reset in the master's room resets the programme too. The recovered data and
    // its file go as well, so that state from before the reset is not kept on disk.
    if (roomOfLocked_(masterId) == room) {
        services_.resetRoom(state_, masterId);
        services_.discardRecovered(state_);
        if (!state_.recoveryPath.empty()) ::unlink(state_.recoveryPath.c_str()); // an absent file is no error
    }
    return true;
}

std::string CommandDispatcher::stateJsonLocked_() const {
    std::string out = "{\"masterId\":" + escaped(state_.authority.masterId()) + ",\"sources\":[";
    bool first = true;
    for (const auto& s : state_.authority.sources()) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"id\":" + escaped(s.id);
        out += ",\"active\":";
        out += s.active ? "true" : "false";
        out += ",\"preferredRole\":";
        out += s.preferredRole == Role::Master ? "\"Master\"" : "\"Stem\"";
        out += ",\"effectiveRole\":";
        out += s.effectiveRole == Role::Master ? "\"Master\"" : "\"Stem\"";
        out += ",\"standby\":";
        out += s.standby ? "true" : "false";
        out += ",\"roomId\":" + escaped(s.roomId);
        out += ",\"stemName\":" + escaped(s.stemName);
        out += ",\"sampleRate\":" + fixedSix(s.format.sampleRate);
        out += ",\"labels\":" + array(s.format.labels);
        out += ",\"groupId\":" + escaped(s.groupId) + "}";
    }
    out += "],\"groups\":[";
    first = true;
    for (const auto& g : state_.authority.groups()) {
        if (!first) out.push_back(',');
        first = false;
        out += "{\"id\":" + escaped(g.id);
        out += ",\"roomId\":" + escaped(g.roomId);
        out += ",\"name\":" + escaped(g.name);
        out += ",\"sampleRate\":" + fixedSix(g.sampleRate);
        out += ",\"labels\":" + array(g.labels);
        out += ",\"memberIds\":" + array(g.memberIds);
        out += ",\"onlineIds\":" + array(g.onlineIds);
        out += ",\"generation\":" + decimalText(g.generation) + "}";
    }
    out += "]}\n";
    return out;
}

} // namespace kirvo
