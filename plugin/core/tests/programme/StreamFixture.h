/*
 * Turns a short script of core operations into the list of slots the core's observer callbacks
 * would queue. recordStream drives a core with a repeatable tone while a SlotRecorder numbers and
 * stores each event. Tests can then feed the slots to an ingester made here, or leave some out and
 * describe the gap with lossOver.
 */
#pragma once

// Records the programme events of a real meter core as observer-queue slots, so that ingester tests
// start from streams the core actually produces.

#include "meter/MeterCore.h"
#include "programme/ProgrammeIngester.h"
#include "programme/Slot.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kirvo::testing {

// The frame count and the running flag are read only for Process; the other kinds ignore them.
struct CoreOp {
    enum Kind { Process, Reset, Configure, Detach } kind = Process;
    int frames = 0;
    bool running = true;
};

inline CoreOp run(int frames) { return {CoreOp::Process, frames, true}; }
// The tone still advances while the core is not running, so a later run continues at the later
// position and not where the last run stopped.
inline CoreOp idle(int frames) { return {CoreOp::Process, frames, false}; }
inline CoreOp resetOp() { return {CoreOp::Reset, 0, true}; }
inline CoreOp detachOp() { return {CoreOp::Detach, 0, true}; }

// The slots mix hops and mappings in the order of emission; hops counts the hop slots alone.
struct RecordedStream {
    std::vector<Slot> slots;
    std::uint64_t hops = 0;
};

/// Deterministic test tone with a little noise, planar.
class ToneSource {
public:
    explicit ToneSource(int channels, double sampleRate) : channels_(channels), rate_(sampleRate) {}
    // The returned pointers refer to buffers owned by this object and are overwritten by the next
    // call, so the caller must use them first. Channel c plays 440 + 110·c Hz, which gives 440 and
    // 550 Hz in stereo.
    const float* const* next(int frames) {
        buffers_.resize(static_cast<std::size_t>(channels_));
        pointers_.resize(static_cast<std::size_t>(channels_));
        for (int c = 0; c < channels_; ++c) {
            auto& b = buffers_[static_cast<std::size_t>(c)];
            b.resize(static_cast<std::size_t>(frames));
            for (int i = 0; i < frames; ++i) {
                const double t = static_cast<double>(position_ + i) / rate_;
                b[static_cast<std::size_t>(i)] =
                    static_cast<float>(0.25 * std::sin(2.0 * M_PI * (440.0 + 110.0 * c) * t) + 0.01 * noise_(rng_));
            }
            pointers_[static_cast<std::size_t>(c)] = b.data();
        }
        // Moved on only after all channels are filled, so they share the same time base and the
        // sine runs on without a jump between blocks.
        position_ += frames;
        return pointers_.data();
    }

private:
    int channels_;
    double rate_;
    std::int64_t position_ = 0;
    // The fixed seed makes the noise repeatable, but it is drawn channel by channel within a
    // block, so splitting the same frames into other block sizes gives other samples.
    std::mt19937 rng_{7};
    std::normal_distribution<double> noise_{0.0, 1.0};
    std::vector<std::vector<float>> buffers_;
    std::vector<const float*> pointers_;
};

// Both callbacks take their number from one counter, so sequences run from 0 without gaps across
// hops and mappings.
class SlotRecorder {
public:
    static void hop(void* context, const ProgrammeHopEvent& e) noexcept {
        auto* r = static_cast<SlotRecorder*>(context);
        r->stream.slots.push_back(makeHopSlot(r->next++, e));
        ++r->stream.hops;
    }
    static void mapping(void* context, const ProgrammeMappingEvent& e) noexcept {
        auto* r = static_cast<SlotRecorder*>(context);
        r->stream.slots.push_back(makeMappingSlot(r->next++, e));
    }
    RecordedStream stream;
    std::uint64_t next = 0;
};

inline RecordedStream recordStream(const std::vector<CoreOp>& ops, int channels = 2, double rate = 48000.0) {
    MeterCore core(rate, channels);
    SlotRecorder recorder;
    // Room for 65536 slots up front, so typical recordings do not reallocate inside the noexcept
    // callbacks, where a failed allocation would end the program.
    recorder.stream.slots.reserve(1 << 16);
    core.attachProgrammeObserver(&SlotRecorder::hop, &SlotRecorder::mapping, &recorder);
    ToneSource tone(channels, rate);
    for (const CoreOp& op : ops) {
        switch (op.kind) {
        case CoreOp::Process:
            // Set before process, since it applies to the block about to be metered.
            core.running = op.running;
            core.process(tone.next(op.frames), op.frames);
            break;
        case CoreOp::Reset: core.reset(); break;
        case CoreOp::Configure: core.configure(channels, nullptr); break;
        // No operation attaches the observer again, so a script that detaches cannot resume
        // recording.
        case CoreOp::Detach: core.detachProgrammeObserver(); break;
        }
    }
    return recorder.stream;
}

// Two channels at 48 kHz match the defaults of recordStream; a stream recorded with other settings
// needs its own envelope.
inline SourceEnvelope stereoEnvelope(double rate = 48000.0) {
    SourceEnvelope env;
    env.sourceId = "source-1";
    env.producerGeneration = 1;
    env.sampleRate = rate;
    env.channels = 2;
    env.measurementLabels = {"L", "R"};
    return env;
}

inline CapacityOptions roomyCapacities() {
    CapacityOptions o;
    o.hops = 20000;
    o.mappings = 4096;
    o.losses = 1024;
    o.boundaries = 256;
    o.maxPayloadBytes = kMaxPayloadBytes;
    return o;
}

inline std::unique_ptr<ProgrammeIngester> makeIngester(const CapacityOptions& o = roomyCapacities()) {
    std::string error;
    auto in = ProgrammeIngester::make(stereoEnvelope(), o, &error);
    if (!in) throw std::runtime_error("make failed: " + error);
    return in;
}

} // namespace kirvo::testing

namespace kirvo::testing {

/// The loss descriptor the observer queue would build had it dropped slots [first, first + count).
inline LossDescriptor lossOver(const std::vector<Slot>& slots, std::size_t first, std::size_t count) {
    LossDescriptor d;
    for (std::size_t i = first; i < first + count; ++i) {
        const Slot& s = slots[i];
        LossEndpoint e;
        // The recorder writes two slot types, so whatever is not a hop is read as a mapping.
        if (s.type == kSlotTypeHop) {
            ProgrammeHopEvent h;
            readHopPayload(s.payload, h);
            e = LossEndpoint::fromHop(h);
        } else {
            ProgrammeMappingEvent m;
            readMappingPayload(s.payload, m);
            e = LossEndpoint::fromMapping(m);
        }
        // The first slot starts the descriptor and each later one is folded in, in sequence order.
        // With first = 3 and count = 3, slot 3 starts it and slots 4 and 5 extend it.
        if (i == first)
            d = LossDescriptor::start(s.sequence, e);
        else
            d.fold(s.sequence, e);
    }
    return d;
}

} // namespace kirvo::testing
