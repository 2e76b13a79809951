// Feeds a programme ingester with a real meter-core stream that the input edits: slots pass as they
// are, with one byte changed, folded into loss slots, or are replaced by raw input bytes. Any refused
// slot must leave the revision and the rings untouched; the read side must hold up whatever was kept.
#include "meter/MeterCore.h"
#include "programme/ProgrammeIngester.h"
#include "programme/Slot.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace kirvo;

// Collects observer events as slots. Both callbacks number a slot by the current vector size, so
// hops and mappings share one sequence that starts at 0 without gaps.
struct Recorder {
    std::vector<Slot> slots;
    static void hop(void* c, const ProgrammeHopEvent& e) noexcept {
        auto* r = static_cast<Recorder*>(c);
        r->slots.push_back(makeHopSlot(r->slots.size(), e));
    }
    static void mapping(void* c, const ProgrammeMappingEvent& e) noexcept {
        auto* r = static_cast<Recorder*>(c);
        r->slots.push_back(makeMappingSlot(r->slots.size(), e));
    }
};

// Runs the meter core once, on the first call, and keeps the slots for the life of the process, so
// each input edits the same stream.
const std::vector<Slot>& baseStream() {
    static const std::vector<Slot> slots = [] {
        Recorder r;
        r.slots.reserve(4096);
        MeterCore core(48000.0, 2);
        core.attachProgrammeObserver(&Recorder::hop, &Recorder::mapping, &r);
        std::vector<float> left(4800), right(4800);  // the longest block below
        for (std::size_t i = 0; i < left.size(); ++i) {
            left[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
            right[i] = static_cast<float>(0.2 * std::sin(0.07 * static_cast<double>(i)));
        }
        const float* data[2] = {left.data(), right.data()};
        const int blocks[] = {1000, 3800, 4096, 17, 2400, 2400, 4800, 333, 4096, 4096, 1500, 4096, 900};
        for (int round = 0; round < 6; ++round) {
            for (int b : blocks) {
                // Only the 17-frame block leaves remainder 3, so it alone is processed with
                // running false.
                core.running = (b % 7) != 3;
                core.process(data, b);
            }
            // Resets follow rounds 1, 3 and 5, which puts resets inside the stream as well as at
            // its end.
            if (round % 2 == 1) core.reset();
        }
        // The core holds a pointer to the local recorder, so the observer is detached before that
        // recorder goes away.
        core.detachProgrammeObserver();
        return r.slots;
    }();
    return slots;
}

// Folds count consecutive slots into one descriptor: the first starts it and the rest are added in
// order. The range must lie within slots, and count must be at least 1 for the descriptor to be
// started. Any slot that is not a hop is read as a mapping.
LossDescriptor lossOver(const std::vector<Slot>& slots, std::size_t first, std::size_t count) {
    LossDescriptor d;
    for (std::size_t i = first; i < first + count; ++i) {
        LossEndpoint e;
        if (slots[i].type == kSlotTypeHop) {
            ProgrammeHopEvent h;
            readHopPayload(slots[i].payload, h);
            e = LossEndpoint::fromHop(h);
        } else {
            ProgrammeMappingEvent m;
            readMappingPayload(slots[i].payload, m);
            e = LossEndpoint::fromMapping(m);
        }
        if (i == first)
            d = LossDescriptor::start(slots[i].sequence, e);
        else
            d.fold(slots[i].sequence, e);
    }
    return d;
}

// Overwrites one byte anywhere in the slot, header fields included; the remainder keeps the index
// inside it.
void mutate(Slot& slot, std::uint8_t where, std::uint8_t value) {
    auto* bytes = reinterpret_cast<unsigned char*>(&slot);
    bytes[where % kSlotBytes] = value;
}

// Reads everything at one revision and cross-checks the views: the support list must match the
// retained hop count, page rows must agree with it index by index, and a clone, when one is
// returned, must retain as many hops.
void checkReads(const ProgrammeIngester& in) {
    const IngesterState st = in.state();
    const auto support = in.currentSupport();
    if (support.size() != st.hops.retained) __builtin_trap();
    const auto page = in.pageSupport(0, 4096, st.revision);
    for (std::size_t i = 0; i < page.rows.size(); ++i)
        if (page.rows[i].contiguousHops != support[i].contiguousHops) __builtin_trap();
    (void)in.pageMappings(0, 4096, st.revision);
    (void)in.pageLosses(0, 4096, st.revision);
    (void)in.pageBoundaries(0, 4096, st.revision);
    auto copy = in.cloneCompacted_();
    if (copy && copy->state().hops.retained != st.hops.retained) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<Slot>& base = baseStream();
    SourceEnvelope env;
    env.sourceId = "fuzz";
    env.producerGeneration = 1;
    env.sampleRate = 48000.0;
    env.channels = 2;
    env.measurementLabels = {"L", "R"};
    CapacityOptions caps;
    caps.hops = 64;
    caps.mappings = 16;
    caps.losses = 8;
    caps.boundaries = 4;
    caps.maxPayloadBytes = 1 << 20;
    auto in = ProgrammeIngester::make(env, caps);
    // The envelope and capacities are fixed and valid, so a refusal here is a failure, not an
    // uninteresting input.
    if (!in) __builtin_trap();

    // next walks the base stream and pos the input bytes; the loop ends when either runs out.
    std::size_t next = 0;
    std::size_t pos = 0;
    while (pos < size && next < base.size()) {
        const std::uint8_t op = data[pos++];
        Slot slot = base[next];
        std::size_t advance = 1;
        switch (op % 4) {
        case 0: break;
        case 1:
            if (pos + 2 > size) return 0;
            mutate(slot, data[pos], data[pos + 1]);
            pos += 2;
            break;
        case 2: {
            // The upper bits of op choose 1 to 16 slots: 0x2A gives 1 + 10 % 16 = 11. The count is
            // then cut to what is left of the stream. Bit 0x40 does not affect the length, so 0x6A
            // also folds 11 slots but then changes a byte of the loss slot.
            advance = 1 + (op >> 2) % 16;
            if (next + advance > base.size()) advance = base.size() - next;
            slot = makeLossSlot(lossOver(base, next, advance));
            if ((op & 0x40) != 0 && pos + 2 <= size) {
                mutate(slot, data[pos], data[pos + 1]);
                pos += 2;
            }
            break;
        }
        default:
            if (pos + kSlotBytes > size) return 0;
            // The raw slot takes the place of one base slot, since advance stays 1.
            std::memcpy(static_cast<void*>(&slot), data + pos, kSlotBytes);
            pos += kSlotBytes;
            break;
        }
        const IngesterState before = in->state();
        const std::uint32_t outcome = in->consume(slot);
        const IngesterState after = in->state();
        if (outcome > 6) __builtin_trap();
        // Outcome 0 means accepted and must raise the revision by exactly one; 1 to 6 are refusals
        // and must leave the compared counters as they were.
        if (outcome != 0) {
            if (after.revision != before.revision || after.nextSequence != before.nextSequence ||
                after.hops.retained != before.hops.retained || after.mappings.retained != before.mappings.retained ||
                after.coalescedMappings != before.coalescedMappings)
                __builtin_trap();
            // A refused base slot is skipped only when the input said so; keep feeding the stream.
        } else if (after.revision != before.revision + 1) {
            __builtin_trap();
        }
        // Moves on even after a refusal, so a refused slot is not offered again.
        next += advance;
    }
    checkReads(*in);
    return 0;
}
