/*
 * Plans a heal of the master programme on copies and, for an apply, installs the result. The mutex
 * is held briefly to size the copy, then to check the request's pins and take the copy; planning
 * runs with it free. An apply takes it twice more, to size the grids and to commit. HealSession
 * carries copies and results between these steps. As the programme can move on between holds, the
 * commit checks room, identity and clock again. Once a request has parsed, each failure is
 * answered with a status in the same JSON shape as success.
 */
#include <new>
#include <optional>

#include "master/RerovevHealStatus.h"
#include "master_services/HealPlanRequest.h"
#include "master_services/MasterHealJson.h"
#include "master_services/MasterProgrammeJson.h"
#include "master_services/MasterProgrammeServices.h"
#include "programme/ProgrammeHeal.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"
#include "warden/platform/ServiceSend.h"

namespace kirvo {

namespace {

using HealClock = RerovevMasterProgramme::HealClock;

/// What a heal request carries from its first hold of the mutex to its reply.
struct HealSession {
    HealPlanRequest request;
    bool apply = false;
    HealClock clock{};
    // Filled only for a native-clock plan that is not applied; an apply gets its window from the
    // commit.
    owner::GraphWindow preview{};
    std::unique_ptr<ProgrammeIngester> ingester;
    ProgrammeTransportJournal journal;
    Selection selection{RerovevMasterProgramme::kMaxHealRanges};
    RerovevMasterProgramme::HealPrefix prefix;
    std::unique_ptr<ProgrammeHealPlan> plan;
    std::unique_ptr<RerovevMasterProgramme::ActiveHeal> heal;
    std::unique_ptr<RerovevMasterTimeline> timeline;
    // Made only for an apply. A plain plan leaves it null and passes that null on to the
    // projection.
    std::unique_ptr<RerovevMasterEvidence> evidence;
    std::string body; ///< the plan body, from its first member on
};

/// The room of the active source `id`, empty when there is none.
std::string roomOfActive(const RoomState& state, const std::string& id) {
    for (const auto& source : state.authority.sources())
        if (source.id == id && source.active) return source.roomId;
    // An empty room never equals a non-empty scope, so a scoped request for an inactive or unknown
    // source counts as stale.
    return {};
}

/// The master named by the request is the elected master the programme measures, in this
/// serial and generation (and, with a scope, in that room).
bool identityHolds(const RoomState& state, const RerovevMasterProgramme& programme, const HealPlanRequest& request) {
    const RerovevMasterProgramme::View& view = programme.view;
    // The empty check keeps an unset view from matching an unset master id. The generation must be
    // positive before the cast, since -1 would turn into 2^64 - 1.
    return !view.sourceId.empty() && request.sourceId == state.authority.masterId() &&
           request.sourceId == view.sourceId && request.sessionSerial == view.sessionSerial && view.generation > 0 &&
           request.generation == static_cast<std::uint64_t>(view.generation);
}

/// The clock still reads as the request pinned it: selection revision, rate fields and origin.
bool clockHolds(const HealClock& clock, const HealPlanRequest& request) {
    const ProgrammeHealWindow& w = request.window;
    // The origin is compared exactly. That works because the heal replies write it with 17
    // significant digits, which bring back the same double when parsed.
    return clock.selectionRevision == request.selectionRevision && clock.base == w.base &&
           clock.pulldown == w.pulldown && clock.drop == w.drop && clock.origin == request.originSeconds;
}

std::string clockWindowJson(const owner::GraphWindow& window) {
    std::string out = "{\"firstSeconds\":" + exactNumber(window.from);
    out += ",\"lastSeconds\":" + exactNumber(window.to);
    out += std::string(",\"firstClamped\":") + (window.clippedStart ? "true" : "false");
    out += std::string(",\"lastClamped\":") + (window.clippedEnd ? "true" : "false");
    return out + "}";
}

std::string timelineRowJson(const RerovevMasterTimeline::Row& row) {
    // A row without a valid clock keeps its levels and reports a null host position.
    std::string out = "{\"host\":" + (row.clock.valid ? quotedSigned(row.clock.hostSample) : std::string("null"));
    out += ",\"rms\":" + exactNumber(static_cast<double>(row.rms));
    out += ",\"shortTerm\":" + exactNumber(static_cast<double>(row.sMax));
    return out + "}";
}

/// Row `number` after `after` (a page of one), or nothing when the page fails.
std::optional<std::string> timelineRow(const RerovevMasterTimeline& timeline, std::optional<std::uint64_t> after) {
    RerovevMasterTimeline::Page page;
    // A page that succeeds but holds no row counts as a failure too, so front() is never called on
    // an empty list.
    if (!timeline.page(after, 1, page) || page.rows.empty()) return std::nullopt;
    return timelineRowJson(page.rows.front().second);
}

/// The short row of kept hop `kept` of the copy, or null when it cannot be read.
std::string shortRowJson(const HealSession& s, std::uint64_t kept) {
    // Kept hops are numbered without the dropped ones, so the index first turns the kept number
    // into a raw one. Pages count from the oldest hop still held: with 200 hops evicted, raw hop
    // 1000 is at offset 800, while raw hop 150 is gone and gives null.
    const std::uint64_t raw = s.heal->index.rawIndexOfSelected(kept);
    const IngesterState state = s.ingester->state();
    if (raw < state.hops.evicted) return "null";
    const Page<HopRow> page = s.ingester->pageHops(raw - state.hops.evicted, 1, s.clock.ingesterRevision);
    if (page.status != kPageOk || page.rows.empty()) return "null";
    const ProgrammeHopEvent& hop = page.rows.front().event;
    std::string out = "{\"rawIndex\":" + quoted(raw);
    out += ",\"rawSampleBegin\":" + quotedSigned(hop.programmeBegin);
    out += ",\"rawSampleEnd\":" + quotedSigned(hop.programmeEnd);
    return out + "}";
}

/// Plans, builds the heal and projects it on the copies; fills the plan body. Null or a status.
const char* planOnCopies(HealSession& s) {
    // Only a native-clock request depends on the prefix's coordinates agreeing, so others go on
    // without this check.
    if (s.request.nativeClock && !s.prefix.coordinatesConsistent) return heal_status::kTransportIncomplete;
    s.plan.reset(new (std::nothrow) ProgrammeHealPlan());
    if (!s.plan) return heal_status::kAllocationFailed;
    ProgrammeHealPlanPins pins;
    pins.sourceId = s.request.sourceId;
    pins.producerGeneration = s.request.generation;
    // The ingester revision is the one read in the hold that took the copy, not the older one the
    // request may carry.
    pins.ingesterRevision = s.clock.ingesterRevision;
    pins.selectionRevision = s.selection.revision();
    const std::uint32_t planned = planProgrammeHeal(*s.ingester, s.journal, s.selection, pins, s.request.window,
                                                    *s.plan, s.prefix.coordinateOffset);
    if (planned != kHealOk) return programmeHealPlanStatusToString(planned);
    // An apply that would keep no new hop stops here. A plain plan still reports its zero, and a
    // native-clock apply goes on.
    if (s.apply && !s.request.nativeClock && s.plan->newKeptHops == 0) return heal_status::kNoOverlap;

    s.heal.reset(new (std::nothrow) RerovevMasterProgramme::ActiveHeal());
    // The heal gets its own selection, restored from the plan's checkpoint; a failed restore is
    // reported with the same status as a failed allocation.
    if (!s.heal || s.heal->selection.restore(s.plan->checkpoint) != kSelectionOk) return heal_status::kAllocationFailed;
    s.timeline.reset(new (std::nothrow) RerovevMasterTimeline(RerovevMasterTimeline::Storage::Full));
    if (!s.timeline || s.timeline->failed()) return heal_status::kAllocationFailed;
    // The saved timeline has to be in place before the projection below adds the healed rows to
    // it.
    if (s.prefix.evidence && !s.timeline->restore(s.prefix.saved)) return heal_status::kAllocationFailed;
    if (s.apply) {
        s.evidence.reset(new (std::nothrow) RerovevMasterEvidence());
        if (!s.evidence) return heal_status::kAllocationFailed;
    }
    if (!RerovevMasterProgramme::projectHealedTimeline(*s.ingester, s.journal, *s.heal, *s.timeline, s.evidence.get()))
        return heal_status::kPageReadFailed;

    const RerovevMasterTimeline& timeline = *s.timeline;
    // An unfinished row at the end counts as one more: 3 full rows and some partial hops make 4.
    const std::uint64_t rows = timeline.total() + (timeline.partialHops() > 0 ? 1 : 0);
    // The text null means that there is no such row, while an empty optional means that reading it
    // failed.
    std::optional<std::string> first = std::string("null");
    std::optional<std::string> last = std::string("null");
    if (rows >= 1) first = timelineRow(timeline, std::nullopt);
    // The page starts after the given row, so the last of 5 rows (number 4) is asked for with 3. A
    // single row is reported as the first only, and the last stays null.
    if (rows >= 2) last = timelineRow(timeline, rows - 2);
    if (!first || !last) return heal_status::kPageReadFailed;
    // Counts the kept hops before the tail, so the last short row below has the number shortRows -
    // 1. The checks for zero there keep that subtraction from wrapping around.
    const std::uint64_t shortRows = s.heal->index.selectedBefore(s.heal->index.tailStart);

    const ProgrammeQuery::Summary& summary = s.plan->summary;
    std::string& b = s.body;
    b = ",\"keptHops\":" + quoted(s.plan->newKeptHops);
    b += ",\"droppedHops\":" + quoted(s.plan->newDroppedHops);
    b += ",\"seconds\":" + exactNumber(summary.seconds);
    b += ",\"integrated\":" + exactNumber(summary.g10);
    b += ",\"truePeakDb\":" + exactNumber(summary.tpMaxDb);
    b += ",\"timelineRows\":" + decimalText(rows);
    b += ",\"firstTimelineRow\":" + *first;
    b += ",\"lastTimelineRow\":" + *last;
    b += ",\"shortRows\":" + quoted(shortRows);
    b += ",\"firstShortRow\":" + (shortRows > 0 ? shortRowJson(s, 0) : "null");
    b += ",\"lastShortRow\":" + (shortRows > 0 ? shortRowJson(s, shortRows - 1) : "null");

    if (s.apply) {
        // The installed evidence is the plan's, behind what the archive sealed.
        ProgrammeQuery::Evidence& installed = s.evidence->evidence;
        if (s.prefix.evidence) {
            // The sealed evidence is copied and the plan's merged into it in that order; finalize
            // comes last so that it covers both parts.
            installed = *s.prefix.evidence;
            installed.merge(s.plan->evidence);
            installed.finalize();
        } else {
            installed = s.plan->evidence;
        }
    }
    return nullptr;
}

} // namespace

std::string MasterProgrammeServices::healPlanReply(RoomState& state, const std::vector<std::string>& fields, bool apply,
                                                   const std::string& scope) {
    HealSession s;
    if (!parseHealPlanRequest(fields, s.request)) return "ERR invalid\n";
    const HealPlanRequest& request = s.request;
    s.apply = apply;

    // Echoes the identity from the request, not the live one. The clock is read by reference at
    // the time of the call, so the revisions are the defaults until the second hold fills s.clock
    // and the planned-on ones from then on, even after a commit.
    const auto reply = [&](const char* status, const std::string& tail) {
        HealReplyPins pins{request.sourceId, request.sessionSerial, request.authorityEpoch,
                           static_cast<std::int64_t>(request.generation)};
        std::string out = "{" + healPinsJson(pins);
        out += ",\"ingesterRevision\":" + quoted(s.clock.ingesterRevision);
        out += ",\"selectionRevision\":" + quoted(s.clock.selectionRevision);
        if (request.nativeClock) out += ",\"nativeClock\":true";
        out += ",\"planStatus\":" + escaped(status);
        return out + tail + "}\n";
    };

    // A request refused as stale before the clock is read answers with these values, ingester
    // revision "0" and selection revision "1".
    s.clock.ingesterRevision = 0;
    s.clock.selectionRevision = 1;
    // The copy's storage is made before the hold that takes the copy: touching a day's pages
    // costs more than copying the rows into them. A reserve left unused is freed after the hold.
    ProgrammeIngester::RowCounts rows;
    {
        std::lock_guard lock(state.authorityMutex);
        rows = programme_.healSourceRows();
    }
    ProgrammeIngester::CloneReserve reserve = RerovevMasterProgramme::reserveHealSource(rows);
    {
        std::lock_guard lock(state.authorityMutex);
        // The tick and the sync come before the checks, so that the master, its room and the
        // programme are compared as they are now and not as the last call left them.
        state.authority.tick(state.clock());
        sync(state);
        RerovevMasterProgramme& p = programme_;
        if ((!scope.empty() && roomOfActive(state, request.sourceId) != scope) ||
            request.authorityEpoch != state.resetAuthorityEpoch || !identityHolds(state, p, request))
            return reply(heal_status::kStaleIdentity, "");
        s.clock = p.liveHealClock(request.nativeClock);
        // Without a host clock there is nothing to plan against, and the clock's own status is the
        // answer.
        if (!s.clock.hasHost) return reply(s.clock.status, "");
        // New hops may have arrived since the request was made, so a higher ingester revision is
        // fine and only a lower one is stale: a request pinned at 40 passes at 45 but not at 39.
        if (!clockHolds(s.clock, request) || s.clock.ingesterRevision < request.ingesterRevision)
            return reply(heal_status::kStaleIdentity, "");
        // The preview needs the live programme, so it is taken in this hold and kept for the
        // reply.
        if (!apply && request.nativeClock)
            if (const char* status = p.previewNativeHeal(request.window, s.preview)) return reply(status, "");
        // The reserve was sized in an earlier hold, so its row counts can be out of date by now.
        // From here on the planning needs only what this call copied.
        if (const char* status = p.snapshotHealSource(s.ingester, s.journal, s.selection, s.prefix, &reserve))
            return reply(status, "");
    }
    reserve = {};

    if (const char* status = planOnCopies(s)) return reply(status, "");
    // An optional hook that runs with the mutex free, between the planning and the commit; a plain
    // plan calls it as well.
    if (betweenHealHolds) betweenHealHolds();
    if (!apply)
        return reply(heal_status::kOk,
                     s.body + (request.nativeClock ? ",\"clockWindow\":" + clockWindowJson(s.preview) : std::string()));

    // The clock edit's grids, like the copy's storage, are made before the hold that fills them.
    std::size_t grids = 0;
    {
        std::lock_guard lock(state.authorityMutex);
        grids = programme_.clockEditGrids();
    }
    owner::ClockHistory::GridReserve grid = owner::ClockHistory::GridReserve::make(grids);
    owner::GraphWindow clockWindow{};
    std::uint64_t appended = 0;
    std::uint64_t newSerial = 0;
    std::uint64_t newRevision = 0;
    const char* status = nullptr;
    {
        std::lock_guard lock(state.authorityMutex);
        state.authority.tick(state.clock());
        sync(state);
        RerovevMasterProgramme& p = programme_;
        // Read into a separate clock so that s.clock, and with it the reply, keeps the revisions
        // the plan was made on. The ingester revision is not compared here, as hops may arrive
        // during planning; the commit counts them in appended.
        const HealClock fresh = p.liveHealClock(request.nativeClock);
        if ((!scope.empty() && roomOfActive(state, request.sourceId) != scope) || !identityHolds(state, p, request) ||
            !fresh.hasHost || !clockHolds(fresh, request))
            return reply(heal_status::kStaleIdentity, "");
        // Heal and timeline are moved away here, which the reply survives because the body text is
        // already complete. The evidence can be dereferenced since only an apply gets this far and
        // planOnCopies made it for that case.
        status = p.commitHeal(std::move(s.heal), std::move(s.timeline), *s.evidence, appended,
                              request.nativeClock ? &clockWindow : nullptr, &grid);
        // Read before the mutex is released, so that the serial and the revision belong to this
        // commit and not to a later change. Without an active heal the revision stays 0.
        newSerial = p.view.sessionSerial;
        if (p.activeHeal) newRevision = p.activeHeal->selection.revision();
    }
    if (!heal_status::isOk(status)) return reply(status, "");
    std::string tail = s.body + ",\"committed\":true";
    tail += ",\"newSessionSerial\":" + quoted(newSerial);
    tail += ",\"appendedDuringPlanHops\":" + quoted(appended);
    tail += ",\"newSelectionRevision\":" + quoted(newRevision);
    if (request.nativeClock) tail += ",\"clockWindow\":" + clockWindowJson(clockWindow);
    return reply(heal_status::kOk, tail);
}

bool MasterProgrammeServices::serveHealPlan(RoomState& state, int socket, const std::vector<std::string>& fields,
                                            const std::string& scope) {
    // Only the exact word HEALAPPLY commits; any other first field just plans. The fields must not
    // be empty.
    return platform::sendAll(socket, healPlanReply(state, fields, fields[0] == "HEALAPPLY", scope));
}

} // namespace kirvo
