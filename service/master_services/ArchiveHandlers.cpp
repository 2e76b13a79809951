// The archive inventory ("W10I") and the viewport ("W10V") of the master programme, on the shared
// read frame.

#include <cmath>

#include "json/JsonWriter.h"
#include "master_services/MasterProgrammeServices.h"
#include "master_services/ReadQueryFrame.h"
#include "master_services/TimelineReply.h"
#include "warden/LanHistoryScope.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

using Programme = RerovevMasterProgramme;
using readquery::errUnavailable;

constexpr const char* errInvalid = "ERR invalid\n";
constexpr std::uint32_t kMaxInventoryLimit = static_cast<std::uint32_t>(Programme::kMaxInventoryEntries);
constexpr std::size_t kMaxSecondsChars = 32;
// The cap applies to the width of the window, not to its position: 10 to 610 spans exactly 600 and
// passes, 10 to 610.5 is refused.
constexpr double kMaxWindowSeconds = 600.0;

/// Seconds of a viewport: 1..32 characters of digits and "+-.eE", read whole, finite.
bool parseSeconds(const std::string& text, double& seconds) {
    if (text.empty() || text.size() > kMaxSecondsChars) return false;
    // The character check comes before the conversion so that spellings a number parser may
    // accept, such as "nan", "inf" or hexadecimal, never reach it. An exponent is allowed, so
    // "1e999" passes this loop and has to be stopped by the checks below.
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E')) return false;
    return wholeNumber(text, seconds) && std::isfinite(seconds);
}

/// "sourceId", the quoted serial and the service's epoch, which both replies begin with.
void replyHead(JsonWriter& w, const std::string& id, std::uint64_t serial, const std::string& epoch) {
    // The serial goes out as a quoted string because many JSON readers hold numbers as doubles,
    // which are exact only up to 2^53, while this is a 64-bit value. The object is left open: the
    // caller appends its own members, each starting with a comma, and closes it.
    w.raw("{\"sourceId\":").raw(escaped(id)).raw(",\"sessionSerial\":\"").unsignedInteger(serial);
    w.raw("\",\"resetAuthorityEpoch\":").raw(escaped(epoch));
}

// Starts with a comma, so it may only follow another member of an open object. It appends to `out`
// through a writer of its own while the caller's writer is still in use on the same string, so the
// text comes out in order only as long as writers append directly.
void clockObject(std::string& out, const char* name, const RerovevHostClock& clock) {
    JsonWriter(out).raw(",\"").raw(name).raw("\":{\"available\":").boolean(clock.valid);
    appendTimelineClock(out, clock, true);
    out += '}';
}

std::string inventoryJson(const std::string& id, std::uint64_t serial, const std::string& epoch, bool more,
                          const std::vector<Programme::ArchivedShortInfo>& infos) {
    std::string out;
    JsonWriter w(out);
    replyHead(w, id, serial, epoch);
    w.raw(",\"more\":").boolean(more).raw(",\"segments\":[");
    for (std::size_t i = 0; i < infos.size(); ++i) {
        const Programme::ArchivedShortInfo& s = infos[i];
        w.raw(i == 0 ? "{\"base\":\"" : ",{\"base\":\"").unsignedInteger(s.base).raw("\"");
        w.raw(",\"generation\":").integer(s.generation).raw(",\"sampleRate\":").number(s.sampleRate, 17);
        w.raw(",\"first\":").unsignedInteger(s.first).raw(",\"total\":").unsignedInteger(s.total);
        clockObject(out, "firstClock", s.firstClock);
        clockObject(out, "lastClock", s.lastClock);
        w.raw("}");
    }
    w.raw("]}");
    return out;
}

std::string viewportJson(const std::string& id, std::uint64_t serial, const std::string& epoch, bool complete,
                         const std::vector<Programme::ArchivedShortRange>& ranges) {
    std::string out;
    JsonWriter w(out);
    replyHead(w, id, serial, epoch);
    w.raw(",\"complete\":").boolean(complete).raw(",\"sections\":[");
    // An incomplete viewport is sent with an empty `sections` array even if some ranges were
    // collected, so a client can't mistake part of the window for the whole.
    if (complete) {
        for (std::size_t i = 0; i < ranges.size(); ++i) {
            const Programme::ArchivedShortRange& r = ranges[i];
            w.raw(i == 0 ? "{\"base\":\"" : ",{\"base\":\"");
            // A live range carries the word "live" where an archived one carries its number. Both
            // stand inside the same quotes, so `base` is a string in either case.
            if (r.live)
                w.raw("live");
            else
                w.unsignedInteger(r.base);
            w.raw("\",\"generation\":").integer(r.generation).raw(",\"sampleRate\":").number(r.sampleRate, 17);
            w.raw(",\"first\":").unsignedInteger(r.first).raw(",\"end\":").unsignedInteger(r.end).raw("}");
        }
    }
    w.raw("]}");
    return out;
}

} // namespace

bool MasterProgrammeServices::serveArchivedShortInventory(RoomState& state, int socket,
                                                          const std::vector<std::string>& f,
                                                          const LanHistoryScope* scope) {
    std::uint64_t serial = 0;
    std::optional<std::uint64_t> cursor;
    std::uint32_t limit = 0;
    // The size test stands first because the later operands index up to `f[5]`. The fields are the
    // word, "M", source id, serial, cursor and limit; a malformed line is answered here, before
    // any service state is read.
    if (f.size() != 6 || f[0] != "W10I" || f[1] != "M" || !readquery::parseSerial(f[3], serial) ||
        !readquery::parseCursor(f[4], cursor) || !readquery::parseLimit(f[5], kMaxInventoryLimit, limit))
        return platform::sendAll(socket, errInvalid);
    const std::string& id = f[2];
    std::vector<Programme::ArchivedShortInfo> infos;
    bool more = false;
    std::string epoch;
    // The first callback fills the locals above or returns an error line; the second builds the
    // JSON from those locals alone.
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            if (const char* error = masterReadLocked_(state, scope, id, serial)) return error;
            if (!programme_.archivedShortInventory(cursor, limit, infos, more)) return errUnavailable;
            // Copied in the same callback as the rows, so the reply pairs the inventory with the
            // epoch it was read under. The viewport request has to send an epoch back in its fifth
            // field.
            epoch = state.resetAuthorityEpoch;
            return nullptr;
        },
        [&] { return inventoryJson(id, serial, epoch, more, infos); }, false);
}

bool MasterProgrammeServices::serveArchivedShortViewport(RoomState& state, int socket,
                                                         const std::vector<std::string>& f,
                                                         const LanHistoryScope* scope) {
    std::uint64_t serial = 0;
    double first = 0.0, end = 0.0;
    const bool all = f.size() == 9;
    // Eight fields, or nine when the last is "ALL"; any other ninth field is refused. Writing the
    // order test as `!(first < end)` also refuses an empty window, where both bounds are equal.
    if ((f.size() != 8 && !(all && f[8] == "ALL")) || f[0] != "W10V" || f[1] != "M" ||
        !readquery::parseSerial(f[3], serial) || (f[5] != "TC" && f[5] != "DAW") || !parseSeconds(f[6], first) ||
        !parseSeconds(f[7], end) || !(first < end) || end - first > kMaxWindowSeconds)
        return platform::sendAll(socket, errInvalid);
    const std::string& id = f[2];
    const bool daw = f[5] == "DAW";
    std::vector<Programme::ArchivedShortRange> ranges;
    bool complete = false;
    std::string epoch;
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            // The scope is tested here, ahead of `sync`, so a request outside it ends before the
            // programme is touched; that is why `masterReadLocked_` below gets a null scope.
            if (scope && !scope->activeFor(state, *this, id)) return errUnavailable;
            programme_.sync(state.authority);
            // A client still holding an earlier epoch gets "unavailable" rather than "invalid":
            // the line is well formed, but it refers to a state that has since been replaced.
            if (f[4] != state.resetAuthorityEpoch) return errUnavailable;
            if (const char* error = masterReadLocked_(state, nullptr, id, serial)) return error;
            // A false result is no error here: the reply is still sent, with `complete` false.
            complete = programme_.archivedShortViewport(first, end, daw, ranges, all);
            epoch = state.resetAuthorityEpoch;
            return nullptr;
        },
        [&] { return viewportJson(id, serial, epoch, complete, ranges); }, false);
}

} // namespace kirvo
