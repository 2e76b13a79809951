// Memory and lifecycle cost of the meter plug-in's programme history: the resident memory of a
// prepared instance and of a released (parked) one, whose copy of the programme doubles it, and the
// time a release (suspend and copy) plus a prepare at the same layout (resume) take with one hour of
// history. Target: suspend plus resume under 100 ms on one core (run it under taskset -c 0).
//
// The hour is fed as hop events through the owner's observer queue and its clock history, the bench
// playing the audio thread. Run: kirvo_bench_programme_lifecycle

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "logic/processor/MeterProcessorState.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kHop = 4800;
constexpr std::uint64_t kHourHops = 36000;
constexpr double kTargetMs = 100.0;

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

kirvo::ProgrammeHopEvent hopEvent(std::uint64_t sequence) {
    kirvo::ProgrammeHopEvent e{};
    e.epoch = 1;
    e.sequence = sequence;
    e.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    e.captureEnd = e.captureBegin + kHop;
    e.programmeBegin = e.captureBegin;
    e.programmeEnd = e.captureEnd;
    e.channels = 2;
    e.activeSamples = static_cast<std::int32_t>(kHop);
    e.mFullSupport = e.programmeEnd >= 4 * kHop;
    e.sFullSupport = e.programmeEnd >= 30 * kHop;
    e.mSupportBegin = std::max<std::int64_t>(0, e.programmeEnd - 4 * kHop);
    e.mSupportEnd = e.programmeEnd;
    e.sSupportBegin = std::max<std::int64_t>(0, e.programmeEnd - 30 * kHop);
    e.sSupportEnd = e.programmeEnd;
    const double power = 1e-2 * (1.0 + 0.5 * static_cast<double>(sequence % 37) / 37.0);
    e.kEnergySum = power * kHop * 2;
    e.rawPowerSum = power * kHop * 2;
    e.rawPowerDenominator = 2 * kHop;
    e.tpMax = 0.5;
    e.mEnergyEnd = power * 4 * kHop;
    e.sEnergyEnd = power * 30 * kHop;
    e.maxMEnergy = e.mEnergyEnd;
    e.maxSEnergy = e.sEnergyEnd;
    e.availability = 3;
    return e;
}

kirvo::owner::ClockHop clockHop(std::uint64_t sequence) {
    kirvo::owner::ClockHop hop;
    hop.epoch = 1;
    hop.sequence = sequence;
    hop.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    hop.captureEnd = hop.captureBegin + kHop;
    hop.channels = 2;
    hop.activeSamples = static_cast<std::int32_t>(kHop);
    hop.mPower = 1e-2 * (1.0 + 0.5 * static_cast<double>(sequence % 37) / 37.0);
    hop.sPower = 1e-2;
    hop.mFullSupport = sequence >= 4;
    hop.sFullSupport = sequence >= 30;
    hop.tpMax = 0.5;
    hop.running = true;
    hop.rmsDb = -20.0f;
    return hop;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
    const std::vector<std::string> stereo{"L", "R"};
    const double baseline = residentMiB();
    kirvo::plugin::MeterProcessorState meter("plugin:bench");
    if (!meter.prepare(48000.0, stereo)) {
        std::puts("prepare failed");
        return 1;
    }
    {
        auto programme = meter.lockProgramme();
        kirvo::owner::ProgrammeOwner* owner = programme->runningOwner();
        if (owner == nullptr) {
            std::puts("no programme started");
            return 1;
        }
        auto& queue = owner->observerQueue();
        kirvo::owner::ClockHistory* clock = owner->clockHistory();
        for (std::uint64_t s = 1; s <= kHourHops; ++s) {
            while (queue.size() > 3000) std::this_thread::yield();
            queue.offerHop(hopEvent(s));
            if (clock != nullptr) kirvo::owner::ClockHistory::sink(clock, clockHop(s));
        }
        while (queue.size() > 0) std::this_thread::yield();
    }
    const double prepared = residentMiB() - baseline;

    const auto t0 = Clock::now();
    meter.release();
    const double suspendMs = msSince(t0);
    const double parked = residentMiB() - baseline;
    double copySeconds = 0.0;
    for (const auto& record : meter.lockProgramme()->archive())
        if (record.held()) copySeconds = record.segment->ingester->state().retainedProgrammeSeconds;
    const auto t1 = Clock::now();
    const bool resumed = meter.prepare(48000.0, stereo) && meter.lockProgramme()->liveGeneration() == 1;
    const double resumeMs = msSince(t1);

    std::printf("resident MiB: prepared %.1f, suspended %.1f (parked copy of %.0f s)\n", prepared, parked, copySeconds);
    std::printf("suspend %.2f ms + resume %.2f ms = %.2f ms (target < %.0f ms)%s\n", suspendMs, resumeMs,
                suspendMs + resumeMs, kTargetMs, resumed ? "" : " RESUME FAILED");
    return resumed && suspendMs + resumeMs < kTargetMs ? 0 : 1;
}
