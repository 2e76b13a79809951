#pragma once

// A real meter core metering a stereo tone whose level steps once a second, with its programme
// events fed straight into an ingester: the query tests measure what the core itself measured.

#include "meter/MeterCore.h"
#include "programme/ProgrammeIngester.h"
#include "programme/Slot.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace kirvo::query_testing {

inline constexpr double kRate = 48000.0;
inline constexpr int kHop = 4800;
inline constexpr double kSilence = -std::numeric_limits<double>::infinity();

struct MeteredProgramme {
    std::unique_ptr<MeterCore> core;
    std::unique_ptr<ProgrammeIngester> ingester;
    std::vector<Slot> slots;        ///< everything the core emitted, in order
    std::size_t consumed = 0;       ///< slots fed to the ingester so far

    /// Feeds the next `count` slots (all when 0); every one must be accepted.
    void feed(std::size_t count = 0) {
        const std::size_t stop = count == 0 ? slots.size() : std::min(slots.size(), consumed + count);
        for (; consumed < stop; ++consumed) {
            const std::uint32_t outcome = ingester->consume(slots[consumed]);
            if (outcome != 0) throw std::runtime_error("slot refused: " + std::to_string(outcome));
        }
    }
    std::vector<HopRow> hopRows() const {
        std::vector<HopRow> rows;
        const std::uint64_t n = ingester->state().hops.retained;
        for (std::uint64_t off = 0; off < n; off += kMaxPageRows) {
            const Page<HopRow> p = ingester->pageHops(off, kMaxPageRows, ingester->revision());
            rows.insert(rows.end(), p.rows.begin(), p.rows.end());
        }
        return rows;
    }
};

struct Recorder {
    static void hop(void* c, const ProgrammeHopEvent& e) noexcept {
        auto* r = static_cast<Recorder*>(c);
        r->slots->push_back(makeHopSlot(r->next++, e));
    }
    static void mapping(void* c, const ProgrammeMappingEvent& e) noexcept {
        auto* r = static_cast<Recorder*>(c);
        r->slots->push_back(makeMappingSlot(r->next++, e));
    }
    std::vector<Slot>* slots = nullptr;
    std::uint64_t next = 0;
};

inline SourceEnvelope envelope() {
    SourceEnvelope env;
    env.sourceId = "query-source";
    env.producerGeneration = 3;
    env.sampleRate = kRate;
    env.channels = 2;
    env.measurementLabels = {"L", "R"};
    return env;
}

inline std::unique_ptr<ProgrammeIngester> makeIngester(std::uint64_t hopCapacity = 20000) {
    CapacityOptions o;
    o.hops = hopCapacity;
    o.mappings = 8192;
    o.losses = 64;
    o.boundaries = 64;
    o.maxPayloadBytes = kMaxPayloadBytes;
    std::string error;
    auto in = ProgrammeIngester::make(envelope(), o, &error);
    if (!in) throw std::runtime_error("ingester: " + error);
    return in;
}

/// Meters `seconds` of a 997 Hz stereo tone whose per-channel level in dBFS in second k is
/// levelDb(k) (minus infinity: digital silence), in blocks of 512 frames. Slots are recorded, not fed.
inline MeteredProgramme meter(int seconds, const std::function<double(int)>& levelDb,
                              std::uint64_t hopCapacity = 20000) {
    MeteredProgramme p;
    p.core = std::make_unique<MeterCore>(kRate, 2);
    p.ingester = makeIngester(hopCapacity);
    p.slots.reserve(static_cast<std::size_t>(seconds) * 40 + 16);
    auto recorder = std::make_unique<Recorder>();
    recorder->slots = &p.slots;
    if (p.core->attachProgrammeObserver(&Recorder::hop, &Recorder::mapping, recorder.get()) != 0)
        throw std::runtime_error("attach");
    const std::int64_t total = static_cast<std::int64_t>(seconds) * static_cast<std::int64_t>(kRate);
    std::vector<float> left(512), right(512);
    for (std::int64_t pos = 0; pos < total;) {
        const int frames = static_cast<int>(std::min<std::int64_t>(512, total - pos));
        for (int i = 0; i < frames; ++i) {
            const std::int64_t s = pos + i;
            const double db = levelDb(static_cast<int>(s / static_cast<std::int64_t>(kRate)));
            const double amp = std::isfinite(db) ? std::pow(10.0, db / 20.0) : 0.0;
            const double v = amp * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(s) / kRate);
            left[static_cast<std::size_t>(i)] = static_cast<float>(v);
            right[static_cast<std::size_t>(i)] = static_cast<float>(v);
        }
        const float* channels[2] = {left.data(), right.data()};
        p.core->process(channels, frames);
        pos += frames;
    }
    p.core->detachProgrammeObserver();
    return p;
}

/// Levels that wander over about 20 dB in steps of 4 s, so that the loudness range is wide.
inline double wanderingLevel(int second) {
    static constexpr double kLevels[] = {-23, -31, -18, -27, -21, -36, -16, -25, -29, -20, -33, -24, -19};
    return kLevels[(second / 4) % 13];
}

} // namespace kirvo::query_testing
