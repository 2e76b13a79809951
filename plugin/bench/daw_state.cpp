// Project state save and restore of 24 hours of programme: the running programme's copy, the
// container written and read back, and the restored history taken by a second instance. The XML
// element is a stand-in of typical size (JUCE's binary XML is written by the plug-in itself).
// Targets on one core (run it under taskset -c 0): save under 2 s, restore under 3 s.
// Run: kirvo_bench_daw_state

#include "BenchHops.h"
#include "logic/state/DawBundle.h"
#include "logic/state/DawHostCopy.h"
#include "logic/state/DawIdentity.h"
#include "logic/state/DawSave.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
namespace st = kirvo::plugin::state;
constexpr double kSaveTargetS = 2.0;
constexpr double kRestoreTargetS = 3.0;
const std::string kSource = "plugin:0123456789abcdef0123456789abcdef";

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main() {
    const std::vector<std::string> stereo{"L", "R"};
    kirvo::plugin::MeterProcessorState meter(kSource);
    if (!meter.prepare(48000.0, stereo) || !kirvo::bench::feedHops(meter, 24 * kirvo::bench::kHourHops)) {
        std::puts("no programme started");
        return 1;
    }
    const st::Bytes xml(2048, 'x');

    const auto t0 = Clock::now();
    st::Bytes saved;
    double seconds = 0.0;
    bool complete = false;
    {
        auto programme = meter.lockProgramme();
        const auto live = st::takeHostCopy(*programme->runningOwner());
        if (live == nullptr) {
            std::puts("no copy of the running programme");
            return 1;
        }
        seconds = live->ingester->state().retainedProgrammeSeconds;
        const st::SavedHistory history = st::collectSavedHistory(programme->archive(), kSource, live.get(),
                                                                 programme->nextGeneration(), true, false);
        st::ShrunkBundle bundle = st::encodeShrinking(xml, history.images, history.complete, history.dropped);
        complete = bundle.complete && !bundle.xmlAlone && bundle.segmentsLeftOut == 0;
        saved = std::move(bundle.bytes);
    }
    const double saveS = secondsSince(t0);

    kirvo::plugin::MeterProcessorState other;
    const auto t1 = Clock::now();
    auto decoded = st::decodeDawBundle(saved.data(), saved.size());
    bool restored = false;
    if (decoded) {
        const auto identity = st::restoredIdentity(kSource, "2", decoded->segments, decoded->flags);
        if (identity) {
            other.restoreHistory({identity->sourceId, identity->nextGeneration, std::move(decoded->segments),
                                  identity->historyIncomplete, identity->historyDropped});
            restored = other.lockProgramme()->findArchivedGeneration(1, kSource) != nullptr;
        }
    }
    const double restoreS = secondsSince(t1);

    std::printf("24 h state: %.0f s of programme, %zu bytes%s\n", seconds, saved.size(), complete ? "" : " INCOMPLETE");
    std::printf("save %.3f s (target < %.0f s), restore %.3f s (target < %.0f s)%s\n", saveS, kSaveTargetS, restoreS,
                kRestoreTargetS, restored ? "" : " RESTORE FAILED");
    return complete && restored && saveS < kSaveTargetS && restoreS < kRestoreTargetS ? 0 : 1;
}
