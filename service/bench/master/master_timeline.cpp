// Memory and speed of the master timeline: the bytes one master timeline holds (its 86,400 rows
// are allocated at creation), the cost of adding one hop to it, and the cost of one hop on the
// master's whole per-hop path (host clock over a full journal, evidence, timeline).

#include "master/RerovevMasterEvidence.h"
#include "master/RerovevMasterProgramme.h"
#include "master/RerovevMasterTimeline.h"
#include "tests/support/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace {

using kirvo::ProgrammeHopEvent;
using kirvo::RerovevHostClock;
using kirvo::RerovevMasterTimeline;

constexpr double kRate = 48000.0;
constexpr std::int64_t kHop = 4800;

ProgrammeHopEvent hopAt(std::uint64_t sequence) {
    ProgrammeHopEvent hop{};
    hop.epoch = 1;
    hop.sequence = sequence;
    hop.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    hop.captureEnd = hop.captureBegin + kHop;
    hop.programmeBegin = hop.captureBegin;
    hop.programmeEnd = hop.captureEnd;
    hop.channels = 2;
    hop.activeSamples = static_cast<std::int32_t>(kHop);
    hop.mFullSupport = sequence >= 4;
    hop.sFullSupport = sequence >= 30;
    hop.mEnergyEnd = 0.01 * 4 * kHop * (1.0 + static_cast<double>(sequence % 7) / 7.0);
    hop.sEnergyEnd = 0.01 * 30 * kHop;
    hop.maxMEnergy = hop.mEnergyEnd;
    hop.maxSEnergy = hop.sEnergyEnd;
    hop.kEnergySum = 0.01 * kHop;
    hop.rawPowerSum = 0.02 * kHop;
    hop.rawPowerDenominator = 2 * kHop;
    hop.tpMax = 0.5;
    return hop;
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
    std::uint64_t sequence = 0;
    const kirvo::test::AllocationScope allocations;
    for (auto _ : state) {
        ++sequence;
        clock.hostSample = static_cast<std::int64_t>(sequence) * kHop;
        benchmark::DoNotOptimize(timeline->add(hopAt(sequence), 1, kRate, clock, true));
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
    std::uint64_t sequence = 0;
    for (auto _ : state) {
        sequence = sequence % kSpans + 1;
        const ProgrammeHopEvent hop = hopAt(sequence);
        evidence->add(hop, kRate);
        RerovevHostClock clock = kirvo::RerovevMasterProgramme::hostClock(*journal, hop);
        timeline->add(hop, 1, kRate, clock, true);
    }
}
BENCHMARK(BM_MasterHopPath);

} // namespace

BENCHMARK_MAIN();
