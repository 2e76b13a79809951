// The follow mode's window query over the most windows it reads: 24 of the peer's windows (this
// process's), each titled as a video window. Needs an X display (skipped without one).

#include "x11/SenderWindow.h"
#include "x11/X11VideoQuery.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <memory>

namespace {

using namespace kirvo::overlay;

void BM_VideoQuery24(benchmark::State& state) {
    // Opened once for the whole run (every repetition queries the same windows).
    static const auto windows = [] {
        tools::SenderWindowOptions options;
        options.title = "Video: Take 1";
        return tools::openSenderWindow(options, static_cast<int>(X11VideoQuery::maximumWindows));
    }();
    if (!windows) {
        state.SkipWithError("no X display");
        return;
    }
    X11VideoQuery query(0, 0);
    std::size_t found = 0;
    for (auto _ : state) {
        const auto got = query.windows(static_cast<std::int32_t>(::getpid()));
        found = got ? got->size() : 0;
        benchmark::DoNotOptimize(found);
    }
    state.counters["windows"] = static_cast<double>(found);
}
BENCHMARK(BM_VideoQuery24)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
