#pragma once
// A master programme fed one 100 ms hop per packet with host positions, timecode and clock runs,
// and the steps of a whole heal as the heal commands run them: copy the source under the lock, plan
// and project on the copies without it, commit under the lock again.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "ProgrammeRoom.h"
#include "master/RerovevHealStatus.h"
#include "owner/ProgrammeOwner.h"
#include "programme/ProgrammeHeal.h"

namespace kirvo::programme_testing {

inline constexpr std::int32_t kHopFrames = 4800;
inline constexpr double kRate = 48000.0;
/// The native clock reads this many seconds at sample 0.
inline constexpr double kClockStart = 100.0;
/// The edit origin of the default timecode field, seconds.
inline constexpr double kOrigin = 3600.0;
inline constexpr const char* kTimecode = "25:0:0:3600:-";

/// How a fed packet describes its timing.
struct Timing {
    std::string timecode = kTimecode; ///< the upload's timecode field, "" for none
    bool clock = true;                ///< one playing clock run over the packet
    std::uint32_t generation = 1;     ///< producer generation
};

/// A "B" upload of one hop at hop number `hop`, mapped onto the host timeline one to one.
inline std::string timedUpload(std::int64_t hop, const Timing& timing = {}) {
    const AnalysisSnapshot s = sine(hop * kHopFrames, kHopFrames, kRate, 0.1, timing.generation);
    std::vector<AnalysisClockRun> runs;
    if (timing.clock) {
        AnalysisClockRun run;
        run.localStart = s.sampleStart;
        run.localEnd = s.sampleEnd;
        run.originSample = s.sampleStart;
        run.seconds = kClockStart + static_cast<double>(s.sampleStart) / kRate;
        run.playing = true;
        runs.push_back(run);
    }
    std::string bytes = ProgrammeRoom::upload(s, {}, timing.timecode.empty() ? "-" : timing.timecode, runs);
    const std::string host = "\t" + std::to_string(s.sampleStart) + "\t" + std::to_string(s.sampleEnd);
    return bytes.replace(bytes.find("\t-\t-"), 4, host);
}

/// Feeds hops first..first+count−1.
inline void feedHops(Client& client, std::int64_t first, std::int64_t count, const Timing& timing = {}) {
    for (std::int64_t h = first; h < first + count; ++h) ASSERT_EQ(client.send(timedUpload(h, timing)), "OK\n") << h;
}

/// A timecode window over programme seconds [first, end) of the default timing.
inline ProgrammeHealWindow timecodeWindow(double firstSeconds, double endSeconds) {
    ProgrammeHealWindow w;
    w.firstFrame = static_cast<std::uint64_t>((kOrigin + firstSeconds) * 25.0 + 0.5);
    w.endFrame = static_cast<std::uint64_t>((kOrigin + endSeconds) * 25.0 + 0.5);
    w.base = 25;
    return w;
}

/// A native-clock window over native clock seconds [first, end) at base 25.
inline ProgrammeHealWindow nativeWindow(double firstSeconds, double endSeconds) {
    ProgrammeHealWindow w;
    w.firstFrame = static_cast<std::uint64_t>(firstSeconds * 25.0 + 0.5);
    w.endFrame = static_cast<std::uint64_t>(endSeconds * 25.0 + 0.5);
    w.base = 25;
    w.nativeClock = true;
    return w;
}

/// The copies a heal is planned on, and what planning makes of them.
struct HealWork {
    RerovevMasterProgramme::HealClock clock;
    std::unique_ptr<ProgrammeIngester> ingester;
    ProgrammeTransportJournal journal;
    Selection selection{RerovevMasterProgramme::kMaxHealRanges};
    RerovevMasterProgramme::HealPrefix prefix;
    std::string sourceId;
    std::uint64_t generation = 0;
    std::unique_ptr<ProgrammeHealPlan> plan = std::make_unique<ProgrammeHealPlan>();
    std::unique_ptr<RerovevMasterProgramme::ActiveHeal> heal;
    std::unique_ptr<RerovevMasterTimeline> timeline;
    std::unique_ptr<RerovevMasterEvidence> evidence;
    std::uint64_t appendedHops = 0;
    owner::GraphWindow clockWindow{};
};

/// Under the lock: the heal clock and the copies. Null or the first failure.
inline const char* copyHealSource(RerovevMasterProgramme& p, HealWork& work, bool native) {
    work.clock = p.liveHealClock(native);
    if (work.clock.status != std::string(heal_status::kOk)) return work.clock.status;
    work.sourceId = p.view.sourceId;
    work.generation = static_cast<std::uint64_t>(p.view.generation);
    return p.snapshotHealSource(work.ingester, work.journal, work.selection, work.prefix);
}

/// Without the lock: plan `window` on the copies, build the heal and project timeline and evidence
/// of the kept hops behind the sealed prefix. Null or a status.
inline const char* planHeal(HealWork& work, const ProgrammeHealWindow& window) {
    ProgrammeHealPlanPins pins;
    pins.sourceId = work.sourceId;
    pins.producerGeneration = work.generation;
    pins.ingesterRevision = work.clock.ingesterRevision;
    pins.selectionRevision = work.selection.revision();
    const std::uint32_t planned = planProgrammeHeal(*work.ingester, work.journal, work.selection, pins, window,
                                                    *work.plan, work.prefix.coordinateOffset);
    if (planned != kHealOk) return programmeHealPlanStatusToString(planned);
    work.heal = std::make_unique<RerovevMasterProgramme::ActiveHeal>();
    if (work.heal->selection.restore(work.plan->checkpoint) != 0) return heal_status::kAllocationFailed;
    work.timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::OnDemand);
    if (work.prefix.evidence && !work.timeline->restore(work.prefix.saved)) return heal_status::kAllocationFailed;
    work.evidence = std::make_unique<RerovevMasterEvidence>();
    if (!RerovevMasterProgramme::projectHealedTimeline(*work.ingester, work.journal, *work.heal, *work.timeline,
                                                       work.evidence.get()))
        return heal_status::kPageReadFailed;
    if (work.prefix.evidence) {
        ProgrammeQuery::Evidence merged = *work.prefix.evidence;
        merged.merge(work.evidence->evidence);
        work.evidence->evidence = merged;
    }
    work.evidence->evidence.finalize();
    return nullptr;
}

/// Under the lock: the commit.
inline std::string commitHeal(RerovevMasterProgramme& p, HealWork& work) {
    return p.commitHeal(std::move(work.heal), std::move(work.timeline), *work.evidence, work.appendedHops,
                        &work.clockWindow);
}

/// A whole heal of `window` without anything in between; "Ok" or the first failure.
inline std::string healWhole(RerovevMasterProgramme& p, const ProgrammeHealWindow& window) {
    HealWork work;
    if (const char* s = copyHealSource(p, work, window.nativeClock)) return s;
    if (const char* s = planHeal(work, window)) return s;
    return commitHeal(p, work);
}

/// Everything of the programme a failed heal must leave alone, as text.
inline std::string dumpProgramme(const RerovevMasterProgramme& p) {
    std::ostringstream out;
    const RerovevMasterProgramme::View& v = p.view;
    out << v.sourceId << ' ' << v.generation << ' ' << v.sessionSerial << ' ' << v.seconds << ' ' << v.i << ' ' << v.lra
        << ' ' << v.truePeakDb << ' ' << v.measured << '|' << p.sessionCounter << ' ' << p.historyRevision << ' '
        << p.statisticsWithheld << p.healWithoutClockEdit << p.healClockEdited << '|';
    if (p.activeHeal)
        out << "heal " << p.activeHeal->selection.revision() << ' ' << p.activeHeal->selection.healRestrictionActive()
            << ' ' << p.activeHeal->index.tailStart << ' ' << p.activeHeal->index.tailSelected << ' '
            << p.activeHeal->droppedSamples;
    out << '|';
    if (p.timeline) out << p.timeline->total() << ' ' << p.timeline->partialHops() << ' ' << p.timeline->revision();
    const ProgrammeQuery::Evidence& e = p.evidence->evidence;
    out << '|' << e.measuredHops << ' ' << e.seconds << ' ' << e.kEnergySum << ' ' << e.g10 << ' ' << p.evidence->run
        << ' ' << p.evidence->added << '|';
    if (p.ingester) {
        const IngesterState s = p.ingester->state();
        out << s.revision << ' ' << s.hops.retained << ' ' << s.hops.evicted;
    }
    return out.str();
}

} // namespace kirvo::programme_testing
