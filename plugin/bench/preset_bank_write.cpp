// One page write of a 1 MiB shared preset bank: lock, read and compare the 1 MiB on disk, write
// the next 1 MiB through a temporary file, fsync and rename. Each write is timed on its own; the
// counter p99_ms is the 99th percentile over the run. The bank lives in a fresh folder under
// $TMPDIR (default /tmp), so the figure is that file system's.

#include <benchmark/benchmark.h>

#include "common/files/PresetBank.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

void BM_PresetBankWrite1MiB(benchmark::State& state) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kirvo-bank-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern.data());
    const auto bank = (folder / "KIRVO/Meter Layouts/Layouts.json").string();
    std::string texts[2] = {std::string(kirvo::files::kLayoutBankMaxBytes, 'a'),
                            std::string(kirvo::files::kLayoutBankMaxBytes, 'b')};
    kirvo::files::writeLayoutBank(bank, {std::string(), texts[0]});
    std::vector<double> writes;
    std::size_t n = 0;
    bool failed = false;
    for (auto _ : state) {
        const auto& previous = texts[n % 2];
        const auto& next = texts[(n + 1) % 2];
        const auto t0 = std::chrono::steady_clock::now();
        failed = failed || !kirvo::files::writeLayoutBank(bank, {previous, next}).empty();
        writes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ++n;
    }
    std::filesystem::remove_all(folder);
    if (failed) state.SkipWithError("a write was refused");
    if (!writes.empty()) {
        std::ranges::sort(writes);
        state.counters["p99_ms"] = writes[writes.size() * 99 / 100];
    }
}
BENCHMARK(BM_PresetBankWrite1MiB)->Iterations(200)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
