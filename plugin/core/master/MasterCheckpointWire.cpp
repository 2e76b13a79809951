/*
 * Writes and reads timeline rows and loudness evidence as bare sequences of fixed-size fields.
 * Nothing in the bytes names a field or gives a count, so each get must visit the fields in
 * exactly the order and width of its put. The get functions return nothing; a failed read shows
 * only in the Reader, which the caller has to consult before using the record.
 */
#include "master/MasterCheckpointWire.h"

#include <array>
#include <bit>
#include <type_traits>

namespace kirvo::master_wire {
namespace {

using codec::Reader;
using codec::Writer;

// Signed and unsigned 64-bit fields share one wire form; i32 fields share the u32 one.
void put64(Writer& w, std::uint64_t v) { w.putU64(v); }
void put64(Writer& w, std::int64_t v) { w.put(v); }

// Arrays of 64-bit numbers are the bulk of the evidence. On a little-endian host their memory is
// already their wire form, so they move in one piece; elsewhere value by value.
constexpr std::size_t kWordBytes = 8;

// No element count is written: N comes from the array type on both sides, so a changed array
// length shifts every field after it.
template <typename T, std::size_t N>
void putWords(Writer& w, const std::array<T, N>& values) {
    static_assert(sizeof(T) == kWordBytes);
    if constexpr (std::endian::native == std::endian::little) {
        w.raw(values.data(), N * kWordBytes);
    } else {
        for (T v : values) {
            if constexpr (std::is_floating_point_v<T>) {
                w.putF64(v);
            } else {
                put64(w, v);
            }
        }
    }
}

template <typename T, std::size_t N>
void getWords(Reader& r, std::array<T, N>& values) noexcept {
    static_assert(sizeof(T) == kWordBytes);
    if constexpr (std::endian::native == std::endian::little) {
        r.raw(values.data(), N * kWordBytes);
    } else {
        for (T& v : values) r.get(v);
    }
}

void putHistogram(Writer& w, const ProgrammeQuery::Histogram& h) {
    putWords(w, h.binPower);
    putWords(w, h.binCount);
    w.putF64(h.totalPower);
    put64(w, h.totalCount);
}

// Both bin arrays come before the two totals, as in putHistogram.
void getHistogram(Reader& r, ProgrammeQuery::Histogram& h) noexcept {
    getWords(r, h.binPower);
    getWords(r, h.binCount);
    r.get(h.totalPower);
    r.get(h.totalCount);
}

} // namespace

// Adds up to kTimelineRowBytes: five floats (20), two bools (2) and the clock (1 + 8 + 4 + 3 + 8 +
// 8 + 1 = 33) make 55.
void put(Writer& w, const RerovevMasterTimelineRecords::Row& row) {
    w.putF32(row.sMax);
    w.putF32(row.sMin);
    w.putF32(row.mMax);
    w.putF32(row.tp);
    w.putF32(row.rms);
    w.put(row.gap);
    w.put(row.partial);
    const RerovevHostClock& c = row.clock;
    w.put(c.valid);
    put64(w, c.hostSample);
    w.put(c.frameRateBase);
    // The clock keeps these three as bytes, but the reader refuses a bool byte above 1, so they
    // are reduced to 0 or 1 here. A pulldown of 5 would come back as 1 and the clocks would no
    // longer compare equal.
    w.put(c.pulldown != 0);
    w.put(c.drop != 0);
    w.put(c.hasEditOrigin != 0);
    w.putF64(c.editOriginSeconds);
    w.putF64(c.sampleRate);
    w.putU8(c.marks);  // a full 8-bit mask
}

void get(Reader& r, RerovevMasterTimelineRecords::Row& row) noexcept {
    r.readFloat(row.sMax);
    r.readFloat(row.sMin);
    r.readFloat(row.mMax);
    r.readFloat(row.tp);
    r.readFloat(row.rms);
    r.get(row.gap);
    r.get(row.partial);
    RerovevHostClock& c = row.clock;
    r.get(c.valid);
    r.get(c.hostSample);
    r.get(c.frameRateBase);
    // The bool reads need a bool to land in; flag carries each one in turn, and the clock byte
    // ends up as 0 or 1.
    bool flag = false;
    r.get(flag);
    c.pulldown = flag ? 1 : 0;
    r.get(flag);
    c.drop = flag ? 1 : 0;
    r.get(flag);
    c.hasEditOrigin = flag ? 1 : 0;
    r.get(c.editOriginSeconds);
    r.get(c.sampleRate);
    r.getU8(c.marks);
}

// Adds up to kEvidenceBytes: 88 for the summary values, 64 for the first counters, 2560 for the
// distribution, 48 for the next counters, 1 for multipleEpochs, 24 for the dropped and evicted
// counts, 2 × 160016 for the histograms and 40 for the sums make 322857.
void put(Writer& w, const ProgrammeQuery::Evidence& e) {
    for (double v : {e.g10, e.g8, e.leq, e.lra, e.lraLow, e.lraHigh, e.mMax, e.sMax, e.tpMaxDb, e.rms, e.seconds}) {
        w.putF64(v);
    }
    for (std::uint64_t v : {e.measuredHops, e.overCount, e.eligibleMHops, e.eligibleSHops, e.mWindowsKept,
                            e.sWindowsKept, e.mMaxCandidates, e.sMaxCandidates}) {
        put64(w, v);
    }
    putWords(w, e.distribution);
    for (std::uint64_t v : {e.deletedHops, e.incompleteInputHops, e.mWindowsBroken, e.sWindowsBroken, e.mMaxRejected,
                            e.sMaxRejected}) {
        put64(w, v);
    }
    w.put(e.multipleEpochs);
    for (std::uint64_t v : {e.hopsDropped, e.mappingsDropped, e.hopsEvicted}) put64(w, v);
    putHistogram(w, e.momentary);
    putHistogram(w, e.shortTerm);
    for (double v : {e.kEnergySum, e.activeSamples, e.rawPowerSum, e.rawPowerDenominator, e.tpMax}) w.putF64(v);
}

void get(Reader& r, ProgrammeQuery::Evidence& e) noexcept {
    // The lists here hold pointers, not values as in put, so each read lands in the record itself;
    // their order must stay that of put's lists.
    for (double* v : {&e.g10, &e.g8, &e.leq, &e.lra, &e.lraLow, &e.lraHigh, &e.mMax, &e.sMax, &e.tpMaxDb, &e.rms,
                      &e.seconds}) {
        r.get(*v);
    }
    for (std::uint64_t* v : {&e.measuredHops, &e.overCount, &e.eligibleMHops, &e.eligibleSHops, &e.mWindowsKept,
                             &e.sWindowsKept, &e.mMaxCandidates, &e.sMaxCandidates}) {
        r.get(*v);
    }
    getWords(r, e.distribution);
    for (std::uint64_t* v : {&e.deletedHops, &e.incompleteInputHops, &e.mWindowsBroken, &e.sWindowsBroken,
                             &e.mMaxRejected, &e.sMaxRejected}) {
        r.get(*v);
    }
    r.get(e.multipleEpochs);
    for (std::uint64_t* v : {&e.hopsDropped, &e.mappingsDropped, &e.hopsEvicted}) r.get(*v);
    getHistogram(r, e.momentary);
    getHistogram(r, e.shortTerm);
    for (double* v : {&e.kEnergySum, &e.activeSamples, &e.rawPowerSum, &e.rawPowerDenominator, &e.tpMax}) r.get(*v);
}

} // namespace kirvo::master_wire
