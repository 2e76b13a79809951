/*
 * Generates planar test signals, feeds them to a MeterCore in blocks of a chosen size and records
 * what the core reports. A test fills an Audio, attaches an EventLog if it wants events, then
 * calls feed or feedAll, which hand the core pointers into the Audio without copying it. The log's
 * static callbacks get their object back through the context pointer, so a log must stay at its
 * address while the core can report to it.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "meter/MeterCore.h"

namespace kirvo::test {

inline constexpr double kPi = 3.14159265358979323846;

// Planar float audio.
struct Audio {
    // frames() reads the length of the first channel, so the channels must be equally long before
    // the audio is fed.
    std::vector<std::vector<float>> ch;
    int frames() const { return ch.empty() ? 0 : static_cast<int>(ch[0].size()); }
    int channels() const { return static_cast<int>(ch.size()); }
};

inline Audio silence(int channels, int frames) {
    return Audio{std::vector<std::vector<float>>(static_cast<std::size_t>(channels),
                                                 std::vector<float>(static_cast<std::size_t>(frames), 0.0f))};
}

// Appends a sine of `amplitude` (linear, peak) at `hz` to one channel, continuing its phase from
// the channel's current length.
inline void appendSine(std::vector<float>& out, double rate, double hz, double amplitude, int frames,
                       double phase = 0.0) {
    // The phase joins up only if the earlier samples used the same rate, frequency and phase.
    const std::size_t start = out.size();
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(start + static_cast<std::size_t>(i)) / rate;
        out.push_back(static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * t + phase)));
    }
}

inline double dbToLinear(double db) { return std::pow(10.0, db / 20.0); }

// Deterministic noise in [-amplitude, amplitude).
class Noise {
public:
    explicit Noise(std::uint32_t seed) : s_(seed) {}
    double next() {
        // Unsigned wrap-around gives the modulus 2^32; the top 24 bits then scale to -1 up to 1 -
        // 2^-23.
        s_ = s_ * 1664525u + 1013904223u;
        return (s_ >> 8) * (2.0 / 16777216.0) - 1.0;
    }

private:
    std::uint32_t s_;
};

// Feeds `audio` from `begin` for `frames` samples in blocks of `block`.
inline void feed(MeterCore& core, const Audio& audio, int begin, int frames, int block) {
    std::vector<const float*> ptrs(static_cast<std::size_t>(audio.channels()));
    for (int done = 0; done < frames; done += block) {
        // The last block takes the rest: 9700 frames in blocks of 512 end with one of 484. A block
        // size of zero would loop for ever.
        const int n = std::min(block, frames - done);
        for (int c = 0; c < audio.channels(); ++c) ptrs[c] = audio.ch[c].data() + begin + done;
        core.process(ptrs.data(), n);
    }
}

inline void feedAll(MeterCore& core, const Audio& audio, int block = 4800) {
    feed(core, audio, 0, audio.frames(), block);
}

// Collects every observer record in arrival order.
struct EventLog {
    struct Entry {
        int kind;  // 0 hop, 1 mapping, 2 clock hop
        std::size_t index;
    };
    std::vector<ProgrammeHopEvent> hops;
    std::vector<ProgrammeMappingEvent> mappings;
    std::vector<MeterCore::ClockHop> clocks;
    std::vector<Entry> order;

    static void onHop(void* ctx, const ProgrammeHopEvent& e) noexcept {
        auto* log = static_cast<EventLog*>(ctx);
        // The size before the push is the index this event gets in its own list.
        log->order.push_back({0, log->hops.size()});
        log->hops.push_back(e);
    }
    static void onMapping(void* ctx, const ProgrammeMappingEvent& e) noexcept {
        auto* log = static_cast<EventLog*>(ctx);
        log->order.push_back({1, log->mappings.size()});
        log->mappings.push_back(e);
    }
    static void onClock(void* ctx, const MeterCore::ClockHop& e) noexcept {
        auto* log = static_cast<EventLog*>(ctx);
        log->order.push_back({2, log->clocks.size()});
        log->clocks.push_back(e);
    }
    void attach(MeterCore& core, bool clock = true) {
        core.attachProgrammeObserver(&onHop, &onMapping, this);
        if (clock) core.attachClockObserver(&onClock, this);
    }
};

}  // namespace kirvo::test
