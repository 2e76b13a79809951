/*
 * Answers LAN lines in two stages: a line is parsed into a request without a lock, then the reply
 * data is gathered under the authority mutex and sent once the lock is gone. Inside the lock the
 * order matters: tick the authority, prune the shared PCM, sync the programme, and only then
 * compare the request's scope with the live master. The read words share one request type and one
 * path, while the reset word uses LanHistoryScope and hands the work to the dispatcher.
 * serveLanWord picks the handler by the first field and leaves unknown words to its caller.
 */
#include "warden/LanRoomHandlers.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <new>

#include "warden/CommandDispatcher.h"
#include "warden/LanHistoryScope.h"
#include "warden/PcmReadCommands.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "warden/TimingSuffix.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

const std::string errInvalid = "ERR invalid\n";
const std::string errDelay = "ERR delay\n";
const std::string errMemory = "ERR memory\n";
const std::string replyOk = "OK\n";

// Cursor generation and epoch are parsed as 64-bit values and then narrowed to 32 bits; this limit
// of 2147483647 keeps those casts lossless.
constexpr std::uint64_t kMaxCursorValue = std::numeric_limits<std::int32_t>::max();

enum class RoomWord { List, Pcm, PcmTime, Loud, Rms };

/** One checked line of `serveLanRoom`. */
struct RoomRequest {
    RoomWord word = RoomWord::List;
    std::vector<std::string> f; ///< the fields, without a trailing "C" of LANPCMTIME
    bool clock = false;
    bool group = false;
    std::int32_t frames = 0;
    std::int32_t delayMs = 0;
    // Stays empty unless a LANPCMTIME line still has 11 or 12 fields once its "C" is removed.
    std::optional<RerovevSharedPCM::Cursor> cursor;
};

std::optional<RoomWord> roomWord(const std::string& word) {
    if (word == "LANLIST") return RoomWord::List;
    if (word == "LANPCM") return RoomWord::Pcm;
    if (word == "LANPCMTIME") return RoomWord::PcmTime;
    if (word == "LANLOUD") return RoomWord::Loud;
    if (word == "LANRMS") return RoomWord::Rms;
    return std::nullopt;
}

bool validRoom(const std::string& room) {
    return !room.empty() && room.size() <= kMaxLanRoomBytes;
}

bool nonZeroOrdinal(const std::string& text, std::uint64_t& value) {
    return unsignedOrdinal(text, value) && value != 0;
}

/** The field counts of a word; `delayAt` is the index of the delay field the count implies (0: none). */
bool countFits(RoomWord word, std::size_t n, std::size_t& delayAt) {
    delayAt = 0;
    switch (word) {
    case RoomWord::List:
        return n == 2;
    case RoomWord::Loud:
    case RoomWord::Rms:
        return n == 7;
    case RoomWord::Pcm:
        if (n == 9) delayAt = 8;
        return n == 8 || n == 9;
    case RoomWord::PcmTime:
        // A cursor takes fields 8 to 10, so the delay is field 8 without one (9 fields) and field
        // 11 with one (12 fields).
        if (n == 9 || n == 12) delayAt = n - 1;
        return n == 8 || n == 9 || n == 11 || n == 12;
    }
    return false;
}

/** Checks the shape of a line in the order the errors take precedence; empty when it is good. */
std::string parseRoomRequest(const std::vector<std::string>& fields, RoomWord word, RoomRequest& r) {
    r.word = word;
    r.f = fields;
    // The token is removed before the fields are counted, so 9 fields ending in "C" are checked as
    // the 8-field form. Calling back() needs a non-empty list, which holds because the caller has
    // already matched the word in fields[0].
    if (word == RoomWord::PcmTime && r.f.back() == "C") {
        r.f.pop_back();
        r.clock = true;
        if (r.f.size() < 8 || (r.f[5] != "M" && r.f[5] != "G")) return errInvalid;
    }
    const std::vector<std::string>& f = r.f;
    std::size_t delayAt = 0;
    // The count is tested first so that f[1] exists. For the words that go on past the LANLIST
    // return it also guarantees fields 4 to 6, and field 7 for the two PCM words.
    if (!countFits(word, f.size(), delayAt) || !validRoom(f[1])) return errInvalid;
    if (word == RoomWord::List) return {};

    std::uint64_t serial = 0;
    if (!nonZeroOrdinal(f[4], serial) || (f[5] != "M" && f[5] != "G")) return errInvalid;
    r.group = f[5] == "G";
    if (word == RoomWord::Pcm || word == RoomWord::PcmTime) {
        std::uint32_t frames = 0;
        if (!decimal(f[7], RerovevSharedPCM::maxReadFrames, frames)) return errInvalid;
        r.frames = static_cast<std::int32_t>(frames);
    }
    // A delay on route "M" is refused even when it is well formed: "D20" passes under "G" and
    // gives "ERR delay" under "M". This runs before the cursor is looked at, so a line with both a
    // bad delay and a bad cursor reports the delay.
    if (delayAt != 0 && (!r.group || !delayField(f[delayAt], r.delayMs))) return errDelay;
    if (word == RoomWord::PcmTime && f.size() >= 11) {
        std::uint64_t generation = 0, epoch = 0;
        std::int64_t end = 0;
        // The generation must not be zero, but the epoch may be.
        if (!nonZeroOrdinal(f[8], generation) || generation > kMaxCursorValue || !unsignedOrdinal(f[9], epoch) ||
            epoch > kMaxCursorValue || !signedSample(f[10], end))
            return errInvalid;
        r.cursor =
            RerovevSharedPCM::Cursor{static_cast<std::uint32_t>(generation), static_cast<std::uint32_t>(epoch), end};
    }
    return {};
}

/** The live-master check (locked, after the refresh): the programme's master is the elected one, has a
    session, and sits in the requested room; for a scoped word also the scope's master, epoch and
    serial, and the target: the master itself under "M", an id of the same room under "G". */
bool liveMasterLocked(const RoomState& state, const MasterIdentity& master, const RoomRequest& r) {
    const std::vector<std::string>& f = r.f;
    // The empty test is needed because a programme without a source and an authority without a
    // master could otherwise match as two equal empty ids.
    if (master.sourceId.empty() || master.sourceId != state.authority.masterId() || master.sessionSerial == 0 ||
        state.roomOfLocked(master.sourceId) != f[1])
        return false;
    // A LANLIST line has only two fields, so nothing beyond f[1] may be read for it.
    if (r.word == RoomWord::List) return true;
    std::uint64_t serial = 0;
    // The result can be ignored because parseRoomRequest has already accepted this same text.
    unsignedOrdinal(f[4], serial);
    if (f[2] != master.sourceId || f[3] != state.resetAuthorityEpoch || serial != master.sessionSerial) return false;
    // Under "G" only the room of the id is compared here; whether a group window or meter exists
    // for it is left to the call that reads it.
    return r.group ? state.roomOfLocked(f[6]) == f[1] : f[6] == master.sourceId;
}

// The kind is inserted without escaping, which works because both calls pass a literal. No quotes
// are added around the id and name, so escaped() has to supply them.
std::string routeJson(const char* kind, const std::string& id, const std::string& name, double sampleRate,
                      const std::vector<std::string>& labels) {
    return std::string("{\"kind\":\"") + kind + "\",\"id\":" + escaped(id) + ",\"name\":" + escaped(name) +
           ",\"sampleRate\":" + exactNumber(sampleRate) + ",\"labels\":" + array(labels) + "}";
}

/** The inventory of `room` (locked); empty when the master's registration is gone. */
std::string inventoryLocked(const RoomState& state, const std::string& room, const MasterIdentity& master) {
    const RerovevRoomAuthority::Source* source = nullptr;
    for (const auto& s : state.authority.sources())
        if (s.id == master.sourceId) source = &s;
    // An empty string is the failure signal, and the caller turns it into "ERR unavailable". A
    // built inventory can't be mistaken for it, since it starts with a brace.
    if (!source) return {};
    std::string out = "{\"version\":1,\"timedPCM\":true,\"originalClock\":true,\"groupOriginalClock\":true,"
                      "\"deltaPCM\":true,\"stemSyncPCM\":true,\"timedStemSyncPCM\":true,\"plainRms\":true";
    out += ",\"roomId\":" + escaped(room);
    out += ",\"masterId\":" + escaped(master.sourceId);
    out += ",\"authorityEpoch\":" + escaped(state.resetAuthorityEpoch);
    // The serial is a 64-bit value and goes out as a string, because a JSON reader that keeps
    // numbers as doubles is exact only up to 2^53.
    out += ",\"sessionSerial\":\"" + decimalText(master.sessionSerial) + "\"";
    // The master route is written first and unconditionally, so each group after it can begin with
    // a comma. Groups of other rooms and groups with nobody online are left out.
    out += ",\"routes\":[" + routeJson("M", source->id, "Master", source->format.sampleRate, source->format.labels);
    // The registry holds at most 8 groups, so the receiver's 9 routes always suffice.
    for (const auto& g : state.authority.groups())
        if (g.roomId == room && !g.onlineIds.empty()) out += "," + routeJson("G", g.id, g.name, g.sampleRate, g.labels);
    out += "]}";
    return out;
}

// The receiver finds the end of the payload by the byte count, so a payload of 5 bytes is
// announced as "DATA", a tab and "5". If the header can't be sent, the payload is not attempted.
bool sendData(const LanSend& send, const std::string& payload) {
    return send("DATA\t" + decimalText(payload.size()) + "\n") && send(payload);
}

/** A builder's reply: a JSON line goes out as DATA with its newline counted, an error line as it is. */
bool sendBuilt(const LanSend& send, const std::string& built) {
    // Builders return data and errors in the same string, so the opening brace tells them apart.
    // Without this test an error line would be wrapped as if it were data.
    if (built.starts_with("{")) return sendData(send, built);
    return send(built);
}

bool sendPcm(const LanSend& send, const PcmReadReply& reply) {
    if (!send(reply.line)) return false;
    // An error reply carries no packet, so its line alone completes it.
    if (reply.packet.empty()) return true;
    return send(std::string_view(reinterpret_cast<const char*>(reply.packet.data()), reply.packet.size()));
}

/** The request after its checks: takes what the reply needs under the mutex and sends after it. */
bool answerRoomRequest(RoomState& state, ProgrammeServices& services, const RoomRequest& r, const LanSend& send) {
    const std::vector<std::string>& f = r.f;
    std::string error, built, suffix;
    AnalysisSnapshot window;
    {
        std::lock_guard lock(state.authorityMutex);
        // One clock reading serves both the tick and the take, so the two work from the same
        // instant.
        const std::int64_t now = state.clock();
        state.authority.tick(now);
        state.sharedPCM.prune(state.authority);
        services.sync(state);
        const MasterIdentity master = services.masterIdentity(state);
        // The check and the reads below share one lock, so the master can't change between being
        // verified and being read.
        if (!liveMasterLocked(state, master, r)) {
            error = replyUnavailable;
        } else if (r.word == RoomWord::List) {
            built = inventoryLocked(state, f[1], master);
            if (built.empty()) error = replyUnavailable;
        } else if (r.word == RoomWord::Loud) {
            built = r.group ? services.stemMeterJson(state, f[6], true) : services.programmeJson(state, true);
        } else if (r.word == RoomWord::Rms) {
            built = services.sourcePlainRmsJson(state, f[5], f[6], true);
        } else {
            const bool partial = r.word == RoomWord::PcmTime;
            // The source call passes a delay of 0 because the parser refuses any delay under "M".
            // For LANPCM the cursor is empty and the window has to be exact.
            const bool taken = r.group ? state.sharedPCM.takeGroup(state.authority, f[6], window, r.frames, now,
                                                                   partial, r.cursor, nullptr, r.delayMs)
                                       : state.sharedPCM.takeSource(state.authority, f[6], window, r.frames, now,
                                                                    partial, r.cursor, 0);
            if (!taken) {
                error = replyUnavailable;
            } else if (r.word == RoomWord::PcmTime) {
                // Read under the same lock as the take, so that the timing belongs to the window
                // just taken.
                const PCMTiming timing = readPCMTiming(state, f[6], window, r.group, r.delayMs > 0);
                // The receiver's decoder always expects the state letter.
                suffix = pcmTimingSuffix(window, timing, true) + "\t" + syncModeName(state.syncMode(f[1]));
                if (r.clock) suffix += "\t" + timing.clock;
            }
        }
    }
    // The mutex is free from here on, so a send that blocks on a slow receiver doesn't hold up
    // other users of the room state.
    if (!error.empty()) return send(error);
    if (r.word == RoomWord::List) return sendData(send, built);
    if (r.word == RoomWord::Loud || r.word == RoomWord::Rms) return sendBuilt(send, built);
    // For LANPCM the suffix is still empty, which leaves only the byte count in the line.
    return sendPcm(send, pcmReply(window, true, suffix));
}

} // namespace

bool serveLanRoom(RoomState& state, ProgrammeServices& services, const std::vector<std::string>& fields,
                  const LanSend& send) {
    // The empty test must come first, since roomWord is given fields[0].
    const std::optional<RoomWord> word = fields.empty() ? std::nullopt : roomWord(fields[0]);
    if (!word) return send(errInvalid);
    try {
        RoomRequest request;
        if (std::string error = parseRoomRequest(fields, *word, request); !error.empty()) return send(error);
        return answerRoomRequest(state, services, request, send);
    } catch (const std::bad_alloc&) {
        // If the allocation failed inside the locked block, unwinding has already released the
        // mutex before this reply is sent.
        return send(errMemory);
    }
}

bool serveLanReset(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher,
                   const std::vector<std::string>& fields, const LanSend& send) {
    const std::optional<LanHistoryScope> scope = parseLanHistoryScope(fields, 8);
    std::uint64_t serial = 0;
    // A parsed scope proves that there are exactly 8 fields, so it is tested before fields[7] is
    // read.
    if (!scope || !nonZeroOrdinal(fields[7], serial)) return send(errInvalid);
    bool reset = false;
    {
        std::lock_guard lock(state.authorityMutex);
        state.authority.tick(state.clock());
        state.sharedPCM.prune(state.authority);
        // activeFor does its own sync, so none is needed before it. The dispatcher runs only if
        // the scope holds, and under the same lock, so the scope can't lapse between the check and
        // the reset.
        reset = scope->activeFor(state, services, fields[6]) &&
                dispatcher.resetScopedRoomLocked_(fields[6], fields[5], serial);
    }
    return send(reset ? replyOk : replyUnavailable);
}

std::optional<bool> serveLanWord(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher,
                                 const std::vector<std::string>& fields, const std::string& connection,
                                 const std::string& registeredId, const LanSend& send) {
    // front() requires at least one field, so callers must not pass an empty list.
    const std::string& word = fields.front();
    if (roomWord(word)) return serveLanRoom(state, services, fields, send);
    if (word == "LANRESET") {
        // Tested before the line is parsed, so a malformed reset from a registered connection is
        // also answered "ERR refused", not "ERR invalid".
        if (!registeredId.empty()) return send("ERR refused\n");
        return serveLanReset(state, services, dispatcher, fields, send);
    }
    if (word == "LANFORMATGET" || word == "LANFORMATSTATUS" || word == "LANFORMATSET")
        return serveLanFormat(state, services, fields, connection, registeredId, send);
    // Nothing has been sent at this point, which the caller must keep apart from false, the sign
    // of a failed send.
    return std::nullopt;
}

} // namespace kirvo
