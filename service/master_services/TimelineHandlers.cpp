// The timeline pages ("W", "W10", "W10A") of the master programme and of the stem and group meters,
// on the shared read frame, and the master's playhead.

#include "master_services/MasterProgrammeServices.h"
#include "master_services/ReadQueryFrame.h"
#include "master_services/TimelineReply.h"
#include "warden/LanHistoryScope.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

using readquery::errCursor;
using readquery::errSource;
using readquery::errUnavailable;

constexpr std::uint32_t kMaxTimelineRows = static_cast<std::uint32_t>(RerovevMasterTimeline::kMaxPageRows);

/// A parsed timeline request.
struct TimelineRequest {
    std::string kind; ///< "S", "G" or "M" ("M" for the short form)
    bool fullForm = false;
    bool shortRows = false;
    bool archive = false;
    std::uint64_t serial = 0;
    std::optional<std::uint64_t> segment; ///< "W10A": none for "live"
    std::optional<std::uint64_t> cursor;
    std::uint32_t limit = 0;
};

/// The shape: the word's full count, or the 5-field short "W"; a one-byte kind; "W10A" only of "M".
bool timelineShape(const std::vector<std::string>& f, TimelineRequest& r) {
    if (f.empty()) return false;
    const std::string& word = f[0];
    if (word != "W" && word != "W10" && word != "W10A") return false;
    r.archive = word == "W10A";
    r.shortRows = word != "W";
    // Full-form fields are word, kind, id, serial, cursor and limit; "W10A" puts a segment between
    // serial and cursor, hence seven.
    r.fullForm = f.size() == (r.archive ? 7u : 6u);
    if (!r.fullForm) {
        if (f.size() != 5 || word != "W") return false;
        // The 5-field form has no kind, so the id sits in f[1] and the serial in f[2], one place
        // earlier than in the full form.
        r.kind = "M";
        return true;
    }
    r.kind = f[1];
    if (r.kind != "S" && r.kind != "G" && r.kind != "M") return false;
    return !r.archive || r.kind == "M";
}

/// Serial, segment, cursor and limit, in that order.
bool parseTimeline(const std::vector<std::string>& f, TimelineRequest& r) {
    const std::size_t n = f.size();
    if (!readquery::parseSerial(f[r.fullForm ? 3 : 2], r.serial)) return false;
    // "live" leaves the segment empty, and the master read then takes the live programme; other
    // text must parse as an ordinal.
    if (r.archive && f[4] != "live") {
        std::uint64_t base = 0;
        if (!unsignedOrdinal(f[4], base)) return false;
        r.segment = base;
    }
    // Counting from the end finds cursor and limit in the 5-, 6- and 7-field shapes alike.
    return readquery::parseCursor(f[n - 2], r.cursor) && readquery::parseLimit(f[n - 1], kMaxTimelineRows, r.limit);
}

} // namespace

// Takes a window of the source from the shared PCM and makes its host end the playhead.
// transportState is set once the window has a transport byte, even if the returned clock is
// invalid; without a window it keeps the caller's value.
RerovevHostClock MasterProgrammeServices::masterTimelineLiveClock(RoomState& state, const std::string& id,
                                                                  std::uint8_t& transportState) {
    RerovevHostClock clock{};
    AnalysisSnapshot window;
    if (!state.sharedPCM.takeSource(state.authority, id, window, 1, state.clock(), false, std::nullopt, 0) ||
        window.transport.empty())
        return clock;
    transportState = window.transport.back();
    // A source that is not playing, or has no host mapping, reports its transport but no playhead,
    // so the reply prints a null cursor.
    if (transportState != kTransportPlaying || !window.hostMapped) return clock;
    clock.valid = true;
    clock.hostSample = window.hostEnd;
    clock.sampleRate = window.sampleRate;
    const auto source = state.sourceTimecode.find(id);
    if (source != state.sourceTimecode.end() && source->second.hostMapping) {
        const SourceHostMapping& mapping = *source->second.hostMapping;
        // The mapping must span the whole window: one of 1000 to 5000 covers a window of 4000 to
        // 4800, but not one of 4800 to 5200. Otherwise the clock keeps its host position and rate
        // without these timecode fields.
        if (mapping.mappingStartHost <= window.hostStart && window.hostEnd <= mapping.hostEnd) {
            const RerovevHostTimecode& tc = mapping.timecode;
            keepSupportedTimecode(clock, tc.frameRateBase, tc.pulldown != 0, tc.drop != 0, tc.originKnown != 0,
                                  tc.editOriginSeconds);
        }
    }
    return clock;
}

// Parses the request, then hands readquery::serve two callbacks that share head, page and spans by
// reference: the first fills them or returns an error text, the second prints them. A wrong shape
// answers errSource and a bad value errCursor, both before the room state is read.
bool MasterProgrammeServices::serveTimeline(RoomState& state, int socket, const std::vector<std::string>& f,
                                            const LanHistoryScope* scope) {
    TimelineRequest request;
    if (!timelineShape(f, request)) return platform::sendAll(socket, errSource);
    if (!parseTimeline(f, request)) return platform::sendAll(socket, errCursor);

    const std::string& id = f[request.fullForm ? 2 : 1];
    TimelineReplyHead head;
    head.sourceId = id;
    head.sessionSerial = request.serial;
    head.fullForm = request.fullForm;
    head.shortRows = request.shortRows;
    head.archive = request.archive;
    head.segmentBase = request.segment;
    if (scope) head.scopeEpoch = &scope->authorityEpoch;
    RerovevMasterTimeline::Page page;
    TimelineSpans spans;

    const auto stemLocked = [&]() -> const char* {
        const StemMeter* m = availableStemMeter(state, id, request.kind == "G");
        // The serial must match the meter's session, so a cursor from another session cannot page
        // through these rows.
        if (!m || m->sessionSerial != request.serial) return errUnavailable;
        const bool read = request.shortRows ? copyShortTimeline(*m, request.cursor, request.limit, page, spans)
                                            : m->timeline.page(request.cursor, request.limit, page);
        if (!read) return errUnavailable;
        head.generation = m->generation;
        head.transport = m->lastTransportState;
        head.incomplete = m->incomplete;
        head.sampleRate = m->core ? m->core->sampleRate() : 0.0;
        head.playhead = m->clock.at(m->clock.localEnd);
        head.playhead.sampleRate = head.sampleRate;
        return nullptr;
    };
    const auto masterLocked = [&]() -> const char* {
        if (const char* error = masterReadLocked_(state, nullptr, id, request.serial)) return error;
        const RerovevMasterProgramme& p = programme_;
        head.generation = p.view.generation;
        bool read = false;
        // "W10A" with a segment reads the archive; with "live" it falls to the short live rows,
        // where request.archive tells it apart from "W10".
        if (request.archive && request.segment)
            read = p.archivedShortTimeline(*request.segment, request.cursor, request.limit, page, spans,
                                           head.sampleRate, head.generation);
        else if (request.shortRows)
            read = p.liveShortTimeline(request.cursor, request.limit, page, spans, head.sampleRate, request.archive);
        else
            read = p.timeline && !p.timelineFailed && p.timeline->page(request.cursor, request.limit, page);
        if (!read) return errUnavailable;
        // "W10A" and the short form skip the playhead. An archive reply therefore shows transport
        // "U" and a null cursor, while the short form prints neither member.
        if (request.fullForm && !request.archive) head.playhead = masterTimelineLiveClock(state, id, head.transport);
        head.incomplete = p.historyState().incomplete;
        if (request.archive) head.serviceEpoch = state.resetAuthorityEpoch;
        return nullptr;
    };
    return readquery::serve(
        state, socket,
        [&]() -> const char* {
            // Checked inside the callback, just before the page is copied, so the scope is judged
            // against the state being read.
            if (scope && !scope->activeFor(state, *this, id)) return errUnavailable;
            return request.kind == "M" ? masterLocked() : stemLocked();
        },
        [&] { return timelineReplyJson(head, page, spans); }, true);
}

} // namespace kirvo
