// Throughput of the largest backfills from chunk lines to a decoded document: a full 6 MiB
// transport backfill and a day of packed seconds. Bytes counted are those of the chunk lines.

#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"
#include "tests/support/OverlayFixtures.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace kirvo::overlay;
namespace fx = kirvo::overlay::fixtures;

template <class Document>
void runBackfill(benchmark::State& state, std::string_view tag, const std::vector<std::string>& lines) {
    std::size_t bytes = 0;
    for (const std::string& line : lines) bytes += line.size() + 1;
    for (auto _ : state) {
        ExternalOverlaySceneAssembler assembler(*chunkKind(tag));
        std::optional<ExternalOverlayScene> scene;
        for (const std::string& line : lines) {
            auto result = assembler.accept(line);
            if (result.scene) scene = std::move(result.scene);
        }
        if (!scene) std::abort();
        auto document = Document::decodeBackfill(*scene);
        if (!document) std::abort();
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}

// The most steps a backfill may carry (about 5.4 MB of JSON).
constexpr std::size_t kTransportSteps = 65536;

void BM_TransportBackfill(benchmark::State& state) {
    const std::string json = fx::transportDocument(fx::validSteps(kTransportSteps)).encode();
    if (json.size() > ExternalOverlayTransport::maximumBytes) std::abort();
    runBackfill<ExternalOverlayTransport>(state, "TRANSPORTBASE", fx::chunkLines("TRANSPORTBASE", 1, json));
}
BENCHMARK(BM_TransportBackfill)->Unit(benchmark::kMillisecond);

void BM_SecondsBackfill(benchmark::State& state) {
    const std::string json = fx::withVersion(fx::secondsPackedDocument(fx::validSeconds(86400)).encode());
    runBackfill<ExternalOverlaySeconds>(state, "SECONDSBASE", fx::chunkLines("SECONDSBASE", 1, json));
}
BENCHMARK(BM_SecondsBackfill)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
