// Archive decoding at the 32 MiB limit, in its two heavy shapes: 43,200 one-second segments, and
// six tails carrying the most transport steps. Each shape runs on the reassembled text alone and
// from its 8,192 chunk lines through the assembler (bytes counted: the document's).
//
// Memory: every allocation goes through the counting operator new below. "peak_x_doc" is the
// largest amount of memory a first decode adds, on a fresh thread (so no buffer a thread keeps
// hides its cost), over what was held before, divided by the document size.

#include "model/archive/ExternalOverlayArchive.h"
#include "model/scene/ExternalOverlaySceneAssembler.h"
#include "tests/support/OverlayFixtures.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace {

std::atomic<std::size_t> gLive{0};
std::atomic<std::size_t> gPeak{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    const std::size_t now = gLive.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = gPeak.load();
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {}
    return p;
}

void released(void* p) noexcept {
    if (!p) return;
    gLive.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept {
    released(p);
}
void operator delete[](void* p) noexcept {
    released(p);
}
void operator delete(void* p, std::size_t) noexcept {
    released(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    released(p);
}

namespace {

using namespace kirvo::overlay;
namespace fx = kirvo::overlay::fixtures;
using Archive = ExternalOverlayArchive;

enum Shape { kSegments, kTails };

const std::string& document(Shape shape) {
    static const std::string shapes[2] = {
        *fx::paddedTo(fx::archiveDocument(Archive::maximumSegments).encode(), Archive::maximumBytes),
        *fx::paddedTo(fx::archiveDocument(6, 6, fx::archiveTailStepsFor(6, 6, Archive::maximumBytes)).encode(),
                      Archive::maximumBytes),
    };
    return shapes[shape];
}

// The assembler hands each completed text to the decoder, which judges it once.
std::optional<Archive> fromLines(const std::vector<std::string>& lines) {
    ExternalOverlaySceneAssembler assembler(*chunkKind("ARCHIVE"));
    std::optional<Archive> archive;
    for (const std::string& line : lines) {
        assembler.accept(line, [&](const ExternalOverlayScene& scene) {
            archive = Archive::decode(scene);
            return archive.has_value();
        });
    }
    return archive;
}

// The memory one cold decode adds at its peak, in multiples of the document size.
double peakOverDocument(const std::function<bool()>& decode, std::size_t documentBytes) {
    bool ok = false;
    const std::size_t before = gLive.load();
    gPeak.store(before);
    std::thread([&] { ok = decode(); }).join();
    if (!ok) std::abort();
    return static_cast<double>(gPeak.load() - before) / static_cast<double>(documentBytes);
}

void BM_ArchiveDecode(benchmark::State& state) {
    const ExternalOverlayScene scene(1, document(static_cast<Shape>(state.range(0))));
    const double peak = peakOverDocument([&] { return Archive::decode(scene).has_value(); }, scene.document().size());
    for (auto _ : state) {
        auto archive = Archive::decode(scene);
        if (!archive) std::abort();
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(scene.document().size() * state.iterations()));
    state.counters["peak_x_doc"] = peak;
    state.SetLabel(state.range(0) == kSegments ? "43200 segments" : "6 tails of long transport");
}
BENCHMARK(BM_ArchiveDecode)->Arg(kSegments)->Arg(kTails)->Unit(benchmark::kMillisecond);

void BM_ArchiveFromChunkLines(benchmark::State& state) {
    const std::string& json = document(static_cast<Shape>(state.range(0)));
    const auto lines = fx::chunkLines("ARCHIVE", 1, json);
    if (lines.size() != Archive::maximumBytes / kChunkBytes) std::abort();
    const double peak = peakOverDocument([&] { return fromLines(lines).has_value(); }, json.size());
    for (auto _ : state) {
        auto archive = fromLines(lines);
        if (!archive) std::abort();
        benchmark::DoNotOptimize(archive);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(json.size() * state.iterations()));
    state.counters["peak_x_doc"] = peak;
    state.SetLabel(state.range(0) == kSegments ? "43200 segments" : "6 tails of long transport");
}
BENCHMARK(BM_ArchiveFromChunkLines)->Arg(kSegments)->Arg(kTails)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
