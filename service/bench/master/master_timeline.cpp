// Memory and speed of the master timeline: the bytes one master timeline holds (its 86,400 rows
// are allocated at creation), the cost of adding one hop to it, and the cost of one hop on the
// master's whole per-hop path (host clock over a full journal, evidence, timeline).

#include "master/RerovevMasterEvidence.h"
#include "master/RerovevMasterProgramme.h"
#include "master/RerovevMasterTimeline.h"
#include "tests/master/MasterFixture.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using kirvo::ProgrammeHopEvent;
using kirvo::RerovevHostClock;
using kirvo::RerovevMasterTimeline;

using kirvo::master_model_testing::hop;
using kirvo::master_model_testing::kHop;
using kirvo::master_model_testing::kRate;

// The next hop of the stream, made without the loudness arithmetic of the fixture's hop maker.
void advance(ProgrammeHopEvent& h) {
    h.sequence += 1;
    h.captureBegin = h.captureEnd;
    h.captureEnd += kHop;
    h.programmeBegin = h.programmeEnd;
    h.programmeEnd += kHop;
    h.mFullSupport = h.sFullSupport = true;
}

void BM_MasterTimelineBytes(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        kirvo::test::resetAllocationBytes();
        auto timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::Full);
        bytes = kirvo::test::totalAllocationBytes();
        benchmark::DoNotOptimize(timeline.get());
    }
    state.counters["timelineBytes"] = static_cast<double>(bytes);
    state.counters["budgetBytes"] = static_cast<double>(RerovevMasterTimeline::kFullStorageBytes);
}
BENCHMARK(BM_MasterTimelineBytes)->Unit(benchmark::kMillisecond);

void BM_MasterTimelineAddHop(benchmark::State& state) {
    auto timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::Full);
    RerovevHostClock clock{};
    clock.valid = true;
    ProgrammeHopEvent h = hop(1, 1);
    const kirvo::test::AllocationScope allocations;
    for (auto _ : state) {
        clock.hostSample = h.captureBegin;
        benchmark::DoNotOptimize(timeline->add(h, 1, kRate, clock, true));
        advance(h);
    }
    state.counters["allocations"] = static_cast<double>(allocations.count());
    state.counters["rows"] = static_cast<double>(timeline->total());
}
BENCHMARK(BM_MasterTimelineAddHop);

void BM_MasterHopPath(benchmark::State& state) {
    // A full journal of one-hop spans: the host clock's binary search runs at its deepest.
    auto journal = std::make_unique<kirvo::ProgrammeTransportJournal>();
    journal->prepare();
    constexpr std::uint64_t kSpans = kirvo::ProgrammeTransportJournal::kSpanCapacity;
    for (std::uint64_t k = 0; k < kSpans; ++k) {
        kirvo::ProgrammeTransportSlot slot{};
        slot.sequence = k + 1;
        slot.step.captureBegin = static_cast<std::int64_t>(k) * kHop;
        slot.step.frames = static_cast<std::int32_t>(kHop);
        slot.step.hostSampleBegin = static_cast<std::int64_t>(k) * kHop + (k % 2 == 0 ? 0 : 7);
        slot.step.hasHostSample = true;
        slot.step.playing = true;
        slot.step.frameRateBase = 25;
        slot.step.continuity = k == 0 ? kirvo::kTransportFirst : kirvo::kTransportHostJump;
        journal->append(slot);
    }
    auto timeline = std::make_unique<RerovevMasterTimeline>(RerovevMasterTimeline::Storage::Full);
    auto evidence = std::make_unique<kirvo::RerovevMasterEvidence>();
    ProgrammeHopEvent h = hop(1, 1);
    for (auto _ : state) {
        evidence->add(h, kRate);
        const RerovevHostClock clock = kirvo::RerovevMasterProgramme::hostClock(*journal, h);
        timeline->add(h, 1, kRate, clock, true);
        advance(h);
        if (h.sequence > kSpans) h = hop(1, 1); // stay inside the journal (a new row run)
    }
}
BENCHMARK(BM_MasterHopPath);

} // namespace

BENCHMARK_MAIN();
