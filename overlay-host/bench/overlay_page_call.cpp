// The host's side of a page call: the 22 argument texts for a display holding the largest archive
// the page has not seen (the archive encoded, everything else as on every call), and for a
// display whose documents the page holds already (the frame, epoch and view actions only).

#include "host/OverlayPageCall.h"
#include "tests/support/FrameFixtures.h"
#include "tests/support/OverlayFixtures.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace kirvo::overlay;
namespace fx = kirvo::overlay::fixtures;

ExternalOverlayDisplay displayWithArchive() {
    constexpr std::size_t kSegments = 4, kTails = 4;
    ExternalOverlayDisplay d;
    d.source = 1;
    d.epoch = 3;
    d.scene = std::make_shared<ExternalOverlayScene>(1, std::string_view(fx::sceneDocument()));
    d.frame = std::make_shared<ExternalOverlayFrame>(*ExternalOverlayFrame::decode(fx::frameLine(1)));
    d.archive = std::make_shared<ExternalOverlayArchive>(fx::archiveDocument(
        kSegments, kTails, fx::archiveTailStepsFor(kSegments, kTails, ExternalOverlayArchive::maximumBytes)));
    d.viewActions["resetRtaMax"] = {"1", "rta"};
    return d;
}

void BM_PageCall(benchmark::State& state) {
    const auto display = std::make_optional(displayWithArchive());
    const bool archiveNew = state.range(0) == 1;
    const PageIdentities held = pageCall(display, {}).identities;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const OverlayPageCall call = pageCall(display, archiveNew ? PageIdentities{} : held);
        bytes = 0;
        for (const auto& a : call.arguments) bytes += a.size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(archiveNew ? "archive " + std::to_string(bytes >> 20) + " MiB" : "frame only");
}
BENCHMARK(BM_PageCall)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
