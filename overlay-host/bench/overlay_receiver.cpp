// The receiver's per-connection work without sockets: frame lines through framing, dispatch and
// the frame rules (lines/s); the largest transport backfill and archive from their chunk lines
// (bytes/s of the document); and the memory eight connections hold when each keeps every chunked
// kind at its largest with the other documents beside them ("rss_mib": resident growth while they
// hold it, "hwm_mib": peak resident growth while reading).

#include "receiver/OverlayClaimant.h"
#include "tests/support/AnalysisFixtures.h"
#include "tests/support/FrameFixtures.h"
#include "tests/support/OverlayFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace kirvo::overlay;
namespace fx = kirvo::overlay::fixtures;

// Reads of at most 4096 bytes, as the receiver makes them.
std::vector<std::string> reads(const std::string& text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size(); at += ExternalOverlayClient::readBytes)
        out.push_back(text.substr(at, ExternalOverlayClient::readBytes));
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += line + '\n';
    return out;
}

void BM_FrameLines(benchmark::State& state) {
    constexpr std::size_t kLines = 4096;
    std::string text;
    for (std::size_t k = 1; k <= kLines; ++k)
        text += fx::frameLine(k, "3", static_cast<std::size_t>(state.range(0))) + '\n';
    const auto pieces = reads(text);
    for (auto _ : state) {
        ExternalOverlayClient client(1, std::nullopt);
        for (const auto& piece : pieces)
            if (client.receive(piece).drop) state.SkipWithError("frame refused");
        benchmark::DoNotOptimize(client.display());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLines));
}
BENCHMARK(BM_FrameLines)->Arg(2)->Arg(17)->Unit(benchmark::kMillisecond);

std::string largestTransport() {
    return joined(
        fx::chunkLines("TRANSPORTBASE", 1,
                       fx::transportDocument(fx::validSteps(ExternalOverlayTransport::maximumBackfillSteps)).encode()));
}

std::string largestArchive() {
    const auto json = fx::paddedTo(fx::archiveDocument(ExternalOverlayArchive::maximumSegments).encode(),
                                   ExternalOverlayArchive::maximumBytes);
    return joined(fx::chunkLines("ARCHIVE", 1, *json));
}

void BM_ChunkLines(benchmark::State& state) {
    const std::string text = state.range(0) == 0 ? largestTransport() : largestArchive();
    const auto pieces = reads(text);
    std::size_t documentBytes = 0;
    for (auto _ : state) {
        ExternalOverlayClient client(1, std::nullopt);
        for (const auto& piece : pieces)
            if (client.receive(piece).drop) state.SkipWithError("document refused");
        benchmark::DoNotOptimize(client.display());
    }
    documentBytes = text.size() / 4 * 3; // base64 carries three bytes in four
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * documentBytes));
    state.SetLabel(state.range(0) == 0 ? "TRANSPORTBASE 65536 steps" : "ARCHIVE 32 MiB");
}
BENCHMARK(BM_ChunkLines)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A field of /proc/self/status in KiB.
double statusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1));
    return 0;
}

// Every kind at its largest (the analysis kinds at their fixtures' largest counts), after a scene.
std::string everyKind() {
    std::string text = joined(fx::chunkLines("SCENE", 1, fx::sceneDocument())) + fx::frameLine(1) + '\n';
    text += largestArchive() + largestTransport();
    text += joined(fx::chunkLines("HISTORYBASE", 1, fx::withVersion(fx::historyDocument(6000).encode())));
    text += joined(
        fx::chunkLines("SECONDSBASE", 1, fx::withVersion(fx::secondsPackedDocument(fx::validSeconds(86400)).encode())));
    text += joined(fx::chunkLines("SPECTRO", 1, fx::spectrogramDocument(16384, "downmix", 2).encode()));
    text +=
        joined(fx::chunkLines("GONIO", 1, fx::goniometerDocument(ExternalOverlayGoniometer::maximumPoints).encode()));
    text += joined(fx::chunkLines("SPATIAL", 1, fx::spatialDocument(8, 10).encode()));
    text += joined(
        fx::chunkLines("VECTOR", 1, fx::vectorscopeDocument(ExternalOverlayVectorscope::longTracePoints).encode()));
    text += joined(fx::chunkLines("METER", 1, fx::meterViewDocument(ExternalOverlayMeterView::maximumLabels).encode()));
    text += joined(fx::chunkLines("BRIDGE", 1, fx::bridgeDocument(ExternalOverlayBridge::maximumRows).encode()));
    return text;
}

void BM_EightConnectionsPeak(benchmark::State& state) {
    const auto pieces = reads(everyKind());
    std::size_t held = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // resets the peak resident size
        const double before = statusKiB("VmRSS");
        OverlayClaimant clients([&](std::optional<ExternalOverlayDisplay> d) { held = d ? 1 : 0; }, {});
        for (int fd = 0; fd < 8; ++fd) {
            clients.add(fd, std::nullopt);
            for (const auto& piece : pieces)
                if (!clients.received(fd, piece)) state.SkipWithError("a document was refused");
        }
        state.counters["rss_mib"] = (statusKiB("VmRSS") - before) / 1024;
        state.counters["hwm_mib"] = (statusKiB("VmHWM") - before) / 1024;
    }
    benchmark::DoNotOptimize(held);
}
BENCHMARK(BM_EightConnectionsPeak)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
