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

#include "BenchHops.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kTargetMs = 100.0;

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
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
    if (!kirvo::bench::feedHops(meter, kirvo::bench::kHourHops)) {
        std::puts("no programme started");
        return 1;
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
