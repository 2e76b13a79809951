// The paged reads of the master programme (J, V, K, Y, Z) and the loudness distribution (D) of the
// programme and of the stem and group meters, each on the shared read frame.

#include <algorithm>

#include "master_services/MasterProgrammeServices.h"
#include "master_services/ReadQueryFrame.h"
#include "master_services/ReadQueryJson.h"
#include "warden/LanHistoryScope.h"
#include "warden/RoomState.h"

namespace kirvo {
namespace {

using readquery::errCommand;
using readquery::errCursor;
using readquery::errSession;
using readquery::errSource;
using readquery::errUnavailable;

// serveDistribution cuts the programme's single count array at kBins into a momentary and a
// short-term half. With another bucket count the cut would fall inside one half and the second
// copy could run past shortTerm.
static_assert(LoudnessDistribution::kBins == ProgrammeQuery::kDistributionBuckets);
// Meter histograms are assigned whole to the same two arrays and go out under the same fixed "lo"
// and "step", so the bin counts must agree.
static_assert(LoudnessDistribution::kBins == StemMeter::kHistogramBins);

/// Limits of the limit fields.
constexpr std::uint32_t kMaxRowsAfter = static_cast<std::uint32_t>(RerovevMasterProgramme::kMaxRowsAfter);
// V has its own ceiling because it asks for the newest hops without a cursor; the four cursor
// reads share kMaxRowsAfter.
constexpr std::uint32_t kMaxRecentHops = static_cast<std::uint32_t>(RerovevMasterProgramme::kMaxRecentHops);

/// The fields of a K, Y or Z request: word, source id, session serial, cursor, limit.
struct AfterCursorRequest {
    // Not optional: K, Y and Z have to name a session, while J may leave the serial out.
    std::uint64_t serial = 0;
    std::optional<std::uint64_t> cursor;
    std::uint32_t limit = 0;
};

/// Parses in the frame's order (limit, serial, cursor); false on any malformed field.
bool parseAfterCursor(const std::vector<std::string>& f, AfterCursorRequest& r) {
    // Reads f[2] to f[4] unchecked, so the caller must have made sure of five fields. The first
    // bad field ends the parse, and r may then be partly filled.
    return readquery::parseLimit(f[4], kMaxRowsAfter, r.limit) && readquery::parseSerial(f[2], r.serial) &&
           readquery::parseCursor(f[3], r.cursor);
}

} // namespace

// The gate that the master reads pass before they touch programme_. It returns nullptr when the
// read may go on, otherwise the error text to send. After a nullptr, programme_.view is in step
// with the authority and belongs to `id`, which lets the callers copy generation and serial from
// it.
const char* MasterProgrammeServices::masterReadLocked_(RoomState& state, const LanHistoryScope* scope,
                                                       const std::string& id,
                                                       const std::optional<std::uint64_t>& serial) {
    if (scope && !scope->activeFor(state, *this, id)) return errUnavailable;
    // Has to come before the view is examined; otherwise the checks below would judge a view that
    // predates a change of master.
    programme_.sync(state.authority);
    const RerovevMasterProgramme::View& v = programme_.view;
    // The empty test comes first because an empty requested id would otherwise equal the empty
    // sourceId of a view without a programme.
    if (v.sourceId.empty() || v.sourceId != id || state.authority.masterId() != v.sourceId) return errUnavailable;
    // A caller holding the serial of an earlier session gets an error instead of rows from the
    // current one. Without a serial the current session is accepted, whichever it is.
    if (serial && *serial != v.sessionSerial) return errUnavailable;
    return nullptr;
}

// Picks the handler by command word and, for some words, by field count. A listed word with an
// unlisted count, such as a K with four fields, falls through to the base class. The field list
// must not be empty, since the word is taken with front().
bool MasterProgrammeServices::serveIndexed(RoomState& state, int socket, const std::vector<std::string>& f,
                                           const std::string& registeredId, const std::string& connection,
                                           const std::string& scope) {
    const std::string& word = f.front();
    const std::size_t n = f.size();
    // The shapes are J id cursor limit, J id serial cursor limit and V id serial limit. J and V
    // both occur with four fields, so the word has to decide what f[2] means.
    if ((word == "J" && (n == 4 || n == 5)) || (word == "V" && n == 4)) return serveHistory(state, socket, f, nullptr);
    if (word == "K" && n == 5) return serveMappings(state, socket, f);
    if ((word == "Y" || word == "Z") && n == 5) return serveEvidence(state, socket, f);
    if (word == "D" && (n == 3 || n == 4)) return serveDistribution(state, socket, f, nullptr);
    if ((word == "W" && (n == 5 || n == 6)) || (word == "W10" && n == 6) || (word == "W10A" && n == 7))
        return serveTimeline(state, socket, f, nullptr);
    if (word == "W10I") return serveArchivedShortInventory(state, socket, f, nullptr);
    if (word == "W10V") return serveArchivedShortViewport(state, socket, f, nullptr);
    if (word == "HEALPLAN" || word == "HEALAPPLY") return serveHealPlan(state, socket, f, scope);
    if (word == "LANARCH" || word == "LANRADAR" || word == "LANDIST" || word == "LANTIME")
        return serveLanHistory(state, socket, f);
    if (word == "Q" && n == 3) return serveSessionExport(state, socket, f);
    return ProgrammeServices::serveIndexed(state, socket, f, registeredId, connection, scope);
}

// Serves J and V through one frame, as both fill the same page type. With a scope, the scope must
// also be active for the id, and its authority epoch goes into the reply.
bool MasterProgrammeServices::serveHistory(RoomState& state, int socket, const std::vector<std::string>& f,
                                           const LanHistoryScope* scope) {
    const std::size_t n = f.size();
    const bool recent = n == 4 && f[0] == "V";
    if (!recent && !(f.size() >= 4 && f.size() <= 5 && f[0] == "J")) return platform::sendAll(socket, errCommand);

    std::uint32_t limit = 0;
    std::uint64_t serialValue = 0;
    std::optional<std::uint64_t> serial;
    std::optional<std::uint64_t> cursor;
    // The limit is the last field in all three shapes, so it is addressed from the end.
    bool parsed = readquery::parseLimit(f[n - 1], recent ? kMaxRecentHops : kMaxRowsAfter, limit);
    // V carries a serial in any case, J only with five fields. In a J of four, f[2] is already the
    // cursor.
    if (parsed && (recent || n == 5)) {
        parsed = readquery::parseSerial(f[2], serialValue);
        // Assigned even when the parse failed, but then the test of `parsed` below returns before
        // anyone reads it.
        serial = serialValue;
    }
    // The cursor sits just before the limit: f[2] in a J of four fields, f[3] in a J of five.
    if (parsed && !recent) parsed = readquery::parseCursor(f[n - 2], cursor);
    if (!parsed) return platform::sendAll(socket, errCursor);

    const std::string& id = f[1];
    RerovevMasterProgramme::HistoryPage page;
    ReadQueryIdentity who{id};
    // Borrowed, not copied: the scope has to outlive the serve call, as does f, whose id `who`
    // views.
    if (scope) who.authorityEpoch = &scope->authorityEpoch;
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            if (const char* error = masterReadLocked_(state, scope, id, serial)) return error;
            const bool read =
                recent ? programme_.recentHops(limit, page) : programme_.historyAfter(cursor, limit, page);
            if (!read) return errUnavailable;
            // Taken in the same step as the rows, so the header and the rows describe one state of
            // the programme.
            who.generation = programme_.view.generation;
            // For a J without a serial this is where the reply learns which session its rows
            // belong to.
            who.sessionSerial = programme_.view.sessionSerial;
            return nullptr;
        },
        [&] { return historyPageJson(who, page); }, true);
}

bool MasterProgrammeServices::serveMappings(RoomState& state, int socket, const std::vector<std::string>& f) {
    if (f.size() != 5 || f[0] != "K") return platform::sendAll(socket, errCommand);
    AfterCursorRequest request;
    if (!parseAfterCursor(f, request)) return platform::sendAll(socket, errCursor);
    RerovevMasterProgramme::MappingPage page;
    ReadQueryIdentity who{f[1]};
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            if (const char* error = masterReadLocked_(state, nullptr, f[1], request.serial)) return error;
            if (!programme_.mappingsAfter(request.cursor, request.limit, page)) return errUnavailable;
            who.generation = programme_.view.generation;
            // Equal to the view's serial at this point, because the gate refused any other.
            who.sessionSerial = request.serial;
            return nullptr;
        },
        [&] { return mappingPageJson(who, page); }, true);
}

// Y and Z differ only in the page they fill. Both pages are declared, one stays empty, and
// `losses` has to steer the read and the formatting alike.
bool MasterProgrammeServices::serveEvidence(RoomState& state, int socket, const std::vector<std::string>& f) {
    if (f.size() != 5 || (f[0] != "Y" && f[0] != "Z")) return platform::sendAll(socket, errCommand);
    AfterCursorRequest request;
    if (!parseAfterCursor(f, request)) return platform::sendAll(socket, errCursor);
    const bool losses = f[0] == "Y";
    RerovevMasterProgramme::EventPage<LossSlot> lossPage;
    RerovevMasterProgramme::EventPage<BoundaryRow> boundaryPage;
    ReadQueryIdentity who{f[1]};
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            if (const char* error = masterReadLocked_(state, nullptr, f[1], request.serial)) return error;
            const bool read = losses ? programme_.lossesAfter(request.cursor, request.limit, lossPage)
                                     : programme_.boundariesAfter(request.cursor, request.limit, boundaryPage);
            if (!read) return errUnavailable;
            who.generation = programme_.view.generation;
            who.sessionSerial = request.serial;
            return nullptr;
        },
        [&] { return losses ? lossPageJson(who, lossPage) : boundaryPageJson(who, boundaryPage); }, true);
}

// Accepts D id serial and D kind id serial. The short form reads the master just as kind M does;
// the two replies differ in that the form with a kind quotes the serial.
bool MasterProgrammeServices::serveDistribution(RoomState& state, int socket, const std::vector<std::string>& f,
                                                const LanHistoryScope* scope) {
    const std::size_t n = f.size();
    const bool withKind = n == 4;
    if ((n != 3 && n != 4) || f[0] != "D" || (withKind && f[1] != "S" && f[1] != "G" && f[1] != "M"))
        return platform::sendAll(socket, errSource);
    std::uint64_t serial = 0;
    if (!readquery::parseSerial(f[n - 1], serial)) return platform::sendAll(socket, errSession);

    const std::string& id = withKind ? f[2] : f[1];
    const std::string kind = withKind ? f[1] : "M";
    LoudnessDistribution d;
    ReadQueryIdentity who{id};
    // Can be set before the read, since a reply is formed only when the measurement has exactly
    // this serial.
    who.sessionSerial = serial;
    if (scope) who.authorityEpoch = &scope->authorityEpoch;
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            // Asked here for all three kinds, which is why the M branch hands the gate a null
            // scope.
            if (scope && !scope->activeFor(state, *this, id)) return errUnavailable;
            if (kind == "M") {
                if (const char* error = masterReadLocked_(state, nullptr, id, serial)) return error;
                const ProgrammeQuery::Evidence& e = programme_.evidence->evidence;
                d.integrated = e.g10;
                d.lraLow = e.lraLow;
                d.lraHigh = e.lraHigh;
                // The first kBins entries are momentary counts and the next kBins short-term ones.
                const auto middle = e.distribution.begin() + LoudnessDistribution::kBins;
                std::copy(e.distribution.begin(), middle, d.momentary.begin());
                std::copy(middle, e.distribution.end(), d.shortTerm.begin());
                who.generation = programme_.view.generation;
                return nullptr;
            }
            const StemMeter* m = availableStemMeter(state, id, kind == "G");
            // A meter that was started anew has another serial, so a request for the earlier
            // measurement ends here.
            if (!m || m->sessionSerial != serial) return errUnavailable;
            d.integrated = m->snapshot.i;
            d.lraLow = m->snapshot.lraLow;
            d.lraHigh = m->snapshot.lraHigh;
            // Both histograms are copied whole, so the formatting step needs nothing more from the
            // meter.
            d.momentary = m->momentaryHistogram;
            d.shortTerm = m->shortTermHistogram;
            who.generation = m->generation;
            return nullptr;
        },
        [&] { return distributionJson(who, withKind, d); }, false);
}

} // namespace kirvo
