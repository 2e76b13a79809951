// Cost of reading one uploaded analysis packet ("B" upload) as room-warden does: the strict upload
// reader, and the general packet reader beside it, on packets of 400 frames (120 packets a
// second at 48 kHz) with 2 and 16 channels.
//
// Counters: bytes_per_second (packet bytes read) and items_per_second (packets).
// Run: kirvo_bench_analysis_packet_decode [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/AnalysisWire.h"
#include "wire/RerovevAnalysisPacket.h"

namespace {

constexpr int kFrames = 400;

// Builds one valid packet outside the timed loops: a ready snapshot with a quarter-amplitude sine
// is filled in and then encoded. The buffers follow the channel count, so 2 channels give 800
// samples and 16 give 6,400.
std::vector<std::uint8_t> packetOf(int channels) {
    kirvo::AnalysisSnapshot s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.channels = channels;
    s.requestedFrames = s.actualFrames = kFrames;
    s.sampleStart = 48000;
    // The end is exclusive: 48,000 + 400 = 48,400, so the span is exactly as long as the frame
    // count.
    s.sampleEnd = s.sampleStart + kFrames;
    s.ready = true;
    for (int c = 0; c < channels; ++c) s.labels.push_back("Ch" + std::to_string(c + 1));
    s.availability.assign(static_cast<std::size_t>(channels), 1);
    s.samples.resize(static_cast<std::size_t>(channels) * kFrames);
    for (std::size_t i = 0; i < s.samples.size(); ++i)
        s.samples[i] = 0.25f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    // The size is asked for with the same snapshot and the same flag as the encode below; a
    // differing flag could leave the buffer at the wrong length.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kirvo::AnalysisWire::packetSize(s, false)));
    kirvo::AnalysisWire::encodePacket(s, bytes.data(), static_cast<int>(bytes.size()), false);
    return bytes;
}

// Must run after the timing loop, when the iteration count is final; both totals are that count
// times one packet.
void report(benchmark::State& state, std::size_t packetBytes) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(packetBytes));
}

void BM_UploadDecode(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = packetOf(static_cast<int>(state.range(0)));
    // One snapshot serves all iterations, so constructing and destroying it stays out of the
    // measured time.
    kirvo::AnalysisSnapshot out;
    for (auto _ : state) {
        const bool ok = kirvo::RerovevAnalysisPacket::decode(bytes.data(), bytes.size(), out);
        // Without these two sinks the compiler could drop work whose result nobody reads.
        benchmark::DoNotOptimize(ok);
        benchmark::DoNotOptimize(out.samples.data());
    }
    report(state, bytes.size());
}
BENCHMARK(BM_UploadDecode)->Arg(2)->Arg(16);

void BM_GeneralDecode(benchmark::State& state) {
    const std::vector<std::uint8_t> bytes = packetOf(static_cast<int>(state.range(0)));
    kirvo::AnalysisSnapshot out;
    for (auto _ : state) {
        const auto status = kirvo::AnalysisWire::decodePacket(bytes.data(), bytes.size(), false, out);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(out.samples.data());
    }
    report(state, bytes.size());
}
BENCHMARK(BM_GeneralDecode)->Arg(2)->Arg(16);

void BM_Encode(benchmark::State& state) {
    const std::vector<std::uint8_t> model = packetOf(static_cast<int>(state.range(0)));
    kirvo::AnalysisSnapshot s;
    // Decoding the model once recovers a snapshot to encode, and the model's length sizes the
    // output buffer, so the loop times encoding alone.
    kirvo::AnalysisWire::decodePacket(model.data(), model.size(), false, s);
    std::vector<std::uint8_t> bytes(model.size());
    for (auto _ : state) {
        const int n = kirvo::AnalysisWire::encodePacket(s, bytes.data(), static_cast<int>(bytes.size()), false);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(bytes.data());
    }
    report(state, bytes.size());
}
BENCHMARK(BM_Encode)->Arg(2)->Arg(16);

} // namespace

BENCHMARK_MAIN();
