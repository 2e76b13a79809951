// The room read client's PCM read: 16,384 stereo float frames from a scripted authority, one
// whole exchange (connect, command, "DATA" line, body) per iteration. Counters p50_ms and p99_ms
// are taken over the 1,000 reads.

#include <benchmark/benchmark.h>

#include "logic/rerovev-read/RerovevAuthorityRead.h"
#include "unix/testing/RoomTestSupport.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

void BM_RerovevPcmRead16384Stereo(benchmark::State& state) {
    using namespace kirvo::rerovevAuthorityRead;
    constexpr int kFrames = 16384;
    kirvo::test::TempDirectory dir;
    kirvo::test::FakeAuthority authority(dir.path());
    const std::string body(kFrames * 2 * 4 + 73, '\x3f'); // header, labels and float32 samples
    authority.setReply("DATA\t" + std::to_string(body.size()) + "\n" + body);
    const auto command = rerovevReadCommand({'m', "main"}, kFrames);
    std::vector<double> ms;
    ms.reserve(1000);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        const auto read = readRerovevAuthority(command, kFrames, dir.path());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (read.bytes.size() != body.size()) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(read.bytes.data());
    }
    std::ranges::sort(ms);
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
}
BENCHMARK(BM_RerovevPcmRead16384Stereo)->Iterations(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
