// The capture thread's cost per block: gate entry, reading a 1,024-frame block into the bound
// buffers, metering it and leaving the gate, at 2 and 32 channels.

#include "gate/CaptureGate.h"
#include "input/CaptureBlock.h"
#include "input/CaptureResources.h"
#include "kmc/kmc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kFrames = 1024;

// Hands out a prepared block, as a device read copies it.
class Block final : public kirvo::BlockSource {
public:
    // Channels lie one after another, kFrames samples each: with 2 channels, channel 1 starts at
    // sample 1024. The sine runs on across that boundary.
    explicit Block(int channels) : samples_(static_cast<std::size_t>(channels) * kFrames) {
        for (std::size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = 0.25f * static_cast<float>(std::sin(0.0131 * static_cast<double>(i)));
    }
    // Each call copies from the start of every channel's stretch, so all iterations meter the same
    // block. `frames` must not exceed kFrames, or the copy runs into the next channel and, for the
    // last one, past the vector.
    int read(float* const* buffers, int channels, int frames, bool& gap) noexcept override {
        gap = false;
        for (int c = 0; c < channels; ++c)
            std::memcpy(buffers[c], samples_.data() + static_cast<std::size_t>(c) * kFrames,
                        static_cast<std::size_t>(frames) * sizeof(float));
        return frames;
    }

private:
    std::vector<float> samples_;
};

void captureBlock(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    std::string labels;
    std::vector<int> indices;
    for (int c = 0; c < channels; ++c) {
        labels += (c > 0 ? ",Ch" : "Ch") + std::to_string(c + 1);
        // Identity mapping, so every raw channel is also measured: 2 channels give "Ch1,Ch2" and
        // indices 0, 1.
        indices.push_back(c);
    }
    kmc* core = kmc_create_with_capture(channels, labels.c_str(), indices.data(), channels, labels.c_str(), 48000);
    auto res = kirvo::CaptureResources::create(channels, 4096);
    kirvo::CaptureGate gate;
    Block source(channels);
    // captureBlock() only checks the unit pointer for null; it reads through its `source`
    // argument. The 4096-frame capacity must stay at or above kFrames, or each block is refused
    // before the read.
    const kirvo_gate_binding binding{&source, res->list(), res->ptrs(), core, channels, 4096};
    const std::uint64_t token = gate.open(&binding);
    for (auto _ : state) benchmark::DoNotOptimize(kirvo::captureBlock(gate, token, kFrames, source));
    state.SetItemsProcessed(state.iterations() * kFrames);
    // The binding points at the core and the buffers, so the gate closes before either goes.
    gate.close();
    kmc_destroy(core);
    gate.clear();
    res->release();
}
BENCHMARK(captureBlock)->Arg(2)->Arg(32)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
