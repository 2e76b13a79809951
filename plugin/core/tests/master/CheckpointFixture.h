/*
 * Supplies the master codec tests with input in two stages. Small row builders feed segment(),
 * which together with timelineRow() and tailImage() feeds makeCheckpoint(); tests then change the
 * returned checkpoint as they need. ImageWriter turns a checkpoint into bytes: payload() lays out
 * the sections the chosen version has, and frame() puts magic, version, length and CRC in front.
 * Tests that edit a finished image locate bytes with evidenceOffset(), readLe() and writeLe(), and
 * must call refit() after changing the payload if the decoder is to get past the length and CRC.
 * The field lists here are a second statement of the stored layout, so a layout change has to be
 * made in them as well as in the codec.
 */
#pragma once

// A valid master checkpoint with three archived segments, a saved timeline and a tail segment, and
// a writer of images of any version (1..6) that applies no validation, so tests can build older
// images and images that break one rule.

#include "../clock/ClockTestSupport.h"
#include "../codec/HandLayout.h"
#include "clock/ClockHistory.h"
#include "codec/Framing.h"
#include "codec/ProgrammeSessionCodec.h"
#include "codec/SegmentRecords.h"
#include "master/RerovevMasterSessionCodec.h"
#include "owner/StoppedProgrammeSegment.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::master_testing {

using Checkpoint = RerovevMasterProgrammeRecords::Checkpoint;
using Segment = RerovevMasterProgrammeRecords::ArchivedSegment;
using TimelineRow = RerovevMasterTimelineRecords::Row;
using Bytes = std::vector<std::uint8_t>;

inline constexpr double kRate = 48000.0;
// At kRate one hop lasts 4800 / 48000 = 0.1 s.
inline constexpr std::int64_t kHop = 4800;
inline const std::vector<std::string> kLabels{"L", "R"};

// The capture range follows from the sequence, which counts from 1: sequence 1 covers samples 0 to
// 4800 and sequence 5 covers 19200 to 24000. Sequence 0 would give a negative begin.
inline HopRow hopRow(std::uint64_t ordinal, std::uint64_t sequence) {
    HopRow row{};
    row.ordinal = ordinal;
    ProgrammeHopEvent& e = row.event;
    e.epoch = 1;
    e.sequence = sequence;
    e.captureBegin = static_cast<std::int64_t>(sequence - 1) * kHop;
    e.captureEnd = e.captureBegin + kHop;
    e.programmeBegin = e.captureBegin;
    e.programmeEnd = e.captureEnd;
    e.channels = 2;
    e.activeSamples = static_cast<std::int32_t>(kHop);
    // A segment's hops run from sequence 1 to 5, so this flag is false for the first three and
    // true for the last two, and both values get stored.
    e.mFullSupport = sequence >= 4;
    // Grows with the sequence so that each hop is distinguishable, and multiples of 0.25 are exact
    // in binary, so tests may compare with equality: hop 5 holds 1.25.
    e.kEnergySum = 0.25 * static_cast<double>(sequence);
    e.rawPowerSum = 0.5;
    // One count per sample and channel: 2 × 4800 = 9600.
    e.rawPowerDenominator = 2 * kHop;
    e.tpMax = 0.7;
    e.mEnergyEnd = 1.25;
    e.availability = 3;
    return row;
}

// The ordinal range is inclusive at both ends, hence the + 1 in eventCount: rows 10 to 20 hold 11
// events.
inline NormalMappingRow mappingRow(std::uint64_t first, std::uint64_t last) {
    NormalMappingRow row{};
    row.firstOrdinal = first;
    row.lastOrdinal = last;
    row.eventCount = last - first + 1;
    row.epoch = 1;
    row.channels = 2;
    row.captureEnd = 9600;
    row.programmeEnd = 9600;
    row.running = true;
    row.availability = 3;
    return row;
}

// The dropped range is the row's own ordinal and the one before it, which agrees with the drop
// count of 2: ordinal 30 reports 29 to 30. The ordinal must be at least 1, or the unsigned
// subtraction wraps.
inline LossSlot lossRow(std::uint64_t ordinal) {
    LossSlot row{};
    row.ordinal = ordinal;
    row.descriptor.firstDroppedOrdinal = ordinal - 1;
    row.descriptor.lastDroppedOrdinal = ordinal;
    row.descriptor.hopDropped = 2;
    row.descriptor.firstEndpoint.kind = 1;
    row.descriptor.lastEndpoint.kind = 2;
    // The endpoint flag and the descriptor's summary flag are set together so that they agree.
    row.descriptor.lastEndpoint.isResetBoundary = true;
    row.descriptor.containsResetBoundary = true;
    return row;
}

inline BoundaryRow boundaryRow(std::uint64_t ordinal, std::uint32_t kind) {
    BoundaryRow row{};
    row.ordinal = ordinal;
    row.kind = kind;
    row.event.epoch = 1;
    row.event.channels = 2;
    // Derived from the kind so the two cannot disagree: a reset row gets true, an irregular one
    // false.
    row.event.isResetBoundary = kind == kBoundaryReset;
    return row;
}

inline ProgrammeTransportSpan span(std::int64_t begin, std::int64_t end, std::uint64_t first, std::uint64_t last,
                                   std::uint8_t boundary) {
    ProgrammeTransportSpan s{};
    s.captureBegin = begin;
    s.captureEnd = end;
    // Offset by 1000 from the capture position, so the two fields never hold the same value and a
    // mix-up between them shows: begin 4800 gives 5800.
    s.hostSampleBegin = 1000 + begin;
    s.firstOrdinal = first;
    s.lastOrdinal = last;
    s.boundary = boundary;
    s.frameRateBase = 25;
    s.hasHostSample = true;
    s.playing = true;
    s.hasEditOrigin = true;
    s.editOriginSeconds = 3600.0;
    return s;
}

/// Segment `k` of the fixture: base 1,000 × k, rows at ordinals below 1,000.
inline Segment segment(int k) {
    Segment s;
    // Bases are 0, 1000 and 2000 for k = 0, 1, 2, and generations are 1, 2 and 3. The highest row
    // ordinal is 41, so no segment reaches the base of the next one, which the codec refuses.
    s.base = 1000u * static_cast<std::uint64_t>(k);
    s.generation = k + 1;
    s.sampleRate = kRate;
    s.labels = kLabels;
    // Sequences 1 to 5 sit at ordinals 10 to 14; the two numberings differ on purpose of the tests
    // that look rows up by ordinal.
    for (std::uint64_t n = 1; n <= 5; ++n) s.hops.push_back(hopRow(9 + n, n));
    s.mappings = {mappingRow(0, 9), mappingRow(10, 20)};
    s.losses = {lossRow(30)};
    s.boundaries = {boundaryRow(40, kBoundaryReset), boundaryRow(41, kBoundaryIrregular)};
    // The two spans meet at sample 4800 and together cover the five hops, 0 to 24000. Boundary 9
    // is the highest code the codec accepts; 10 is refused.
    s.spans = {span(0, 4800, 1, 1, 0), span(4800, 24000, 2, 5, 9)};
    // Set on the middle segment alone, so a flag read into the wrong segment is noticed.
    s.transportIncomplete = k == 1;
    return s;
}

inline TimelineRow timelineRow(float level, std::uint8_t marks) {
    TimelineRow row;
    row.sMax = level;
    row.sMin = level - 3.0f;
    row.mMax = level + 2.0f;
    row.tp = -1.5f;
    row.rms = level - 1.0f;
    // Follows the marks: zero marks give a complete row, any other value a partial one.
    row.partial = marks != 0;
    row.clock.valid = true;
    row.clock.hostSample = 48000;
    row.clock.frameRateBase = 30;
    row.clock.pulldown = 1;
    row.clock.drop = 1;
    row.clock.hasEditOrigin = 1;
    row.clock.editOriginSeconds = 12.5;
    row.clock.sampleRate = kRate;
    row.clock.marks = marks;
    return row;
}

/// A clock-carrying programme segment image whose envelope continues the newest fixture segment
/// (generation 3) and whose clock history tracks epoch 1.
inline Bytes tailImage(std::uint64_t generation = 3) {
    owner::StoppedProgrammeSegment segment;
    SourceEnvelope envelope;
    envelope.sourceId = "master-a";
    // Source id, rate, channel count and labels repeat those of makeCheckpoint() and segment();
    // change them together, since the tail has to continue that archive.
    envelope.producerGeneration = generation;
    envelope.sampleRate = kRate;
    envelope.channels = 2;
    envelope.measurementLabels = kLabels;
    CapacityOptions capacity{64, 64, 16, 16, 1u << 25};  // the budget carries the tracked history
    segment.ingester = ProgrammeIngester::make(envelope, capacity);
    // A refused envelope or capacity yields an empty image instead of a crash. makeCheckpoint()
    // stores it unchecked, so the round-trip tests assert first that the tail is not empty.
    if (segment.ingester == nullptr) return {};
    segment.query = ProgrammeQuery::make(*segment.ingester, ProgrammeQuery::Options{});
    segment.compacted = true;
    segment.livePrefix = true;
    segment.clockHistory = owner::testing::makeHistory(256, true);
    owner::testing::feed(*segment.clockHistory, 1, 1, 40);
    owner::testing::drainAll(*segment.clockHistory);
    Bytes image;
    if (ProgrammeSessionCodec::encode(segment, image) != ProgrammeSessionCodec::kEncodeOk) return {};
    return image;
}

/// The valid fixture: three segments, a timeline whose rows carry multi-bit marks, a tail, a
/// known coordinate state and a heal window.
inline std::unique_ptr<Checkpoint> makeCheckpoint() {
    auto c = std::make_unique<Checkpoint>();
    c->sourceId = "master-a";
    c->roomId = "local";
    // Equals the generation of the newest archived segment and of the tail. A tail of generation 2
    // makes this checkpoint invalid.
    c->generation = 3;
    c->sessionSerial = 41;
    c->seconds = 12.5;
    c->m = -20.0;
    c->s = -21.0;
    c->i = -23.0;
    c->lra = 4.5;
    c->truePeakDb = -1.0;
    c->incomplete = true;
    c->measured = true;
    for (int k = 0; k < 3; ++k) c->archive.push_back(segment(k));
    ProgrammeQuery::Evidence& e = c->evidence.evidence;
    e.g10 = -23.0;
    e.lra = 4.5;
    e.measuredHops = 125;
    e.distribution[3] = 7;
    e.multipleEpochs = true;
    // Values go into the first bin of one histogram and the last bin of the other, so a shifted or
    // shortened array is caught at either end.
    e.momentary.binPower[0] = 1.5;
    e.momentary.binCount[0] = 2;
    e.shortTerm.binCount[9999] = 42;
    e.shortTerm.totalCount = 42;
    e.tpMax = 0.9;
    // Lies past the last segment: base 2000 plus its highest ordinal 41 stays below 3000.
    c->ordinalBase = 3000;
    // The counters hold consecutive, different values, 5 to 9, so two swapped fields cannot
    // compare equal.
    c->evictedHops = 5;
    c->evictedMappings = 6;
    c->evictedLosses = 7;
    c->evictedBoundaries = 8;
    c->historyRevision = 9;
    c->archivedSeconds = 2.5;
    c->archivedTruePeakDb = -3.0;
    c->historyIncomplete = true;
    c->hasTimeline = true;
    // The total may exceed the stored rows, here 10 against 3, but must not fall below them.
    c->savedTimeline.total = 10;
    c->savedTimeline.rows = {TimelineRow{}, timelineRow(-23.0f, 0x1D), timelineRow(-30.0f, 0xFF)};
    // The first row is otherwise left at its defaults, so the timeline holds a gap beside measured
    // rows.
    c->savedTimeline.rows[0].gap = true;
    c->tail = tailImage();
    c->coordinatesKnown = true;
    c->coordinatesMissing = false;
    c->coordinatesDrift = true;
    c->coordinateOffset = 0.25;
    c->coordinateTolerance = 0.01;
    c->hasHealWindow = true;
    c->healWindow = ProgrammeHealWindow{100, 250, 25, false, false, false};
    c->sampleEndKnown = true;
    // All eight bytes differ, so a wrong byte order or a shortened field changes the value.
    c->sampleEnd = 0x0102030405060708;
    return c;
}

/// The stored field lists of the checkpoint's own records, in stored order with stored widths. The
/// clock's pulldown, drop and edit-origin bytes are stored as bools.
template <class V, class R>
void timelineRowFields(V& v, R& r) {
    // The visitor receives each field with its stored width in bytes, and the same list serves
    // both to write a row and to fill one with distinct values. The widths add up to 55 bytes a
    // row.
    v(r.sMax, 4);
    v(r.sMin, 4);
    v(r.mMax, 4);
    v(r.tp, 4);
    v(r.rms, 4);
    v(r.gap, 1);
    v(r.partial, 1);
    v(r.clock.valid, 1);
    v(r.clock.hostSample, 8);
    v(r.clock.frameRateBase, 4);
    v(r.clock.pulldown, 1);
    v(r.clock.drop, 1);
    v(r.clock.hasEditOrigin, 1);
    v(r.clock.editOriginSeconds, 8);
    v(r.clock.sampleRate, 8);
    v(r.clock.marks, 1);
}

template <class V, class H>
void histogramFields(V& v, H& h) {
    // All powers come first, then all counts; the two arrays are not interleaved. No element count
    // is stored, so the array lengths are part of the format.
    for (auto& x : h.binPower) v(x, 8);
    for (auto& x : h.binCount) v(x, 8);
    v(h.totalPower, 8);
    v(h.totalCount, 8);
}

template <class V, class E>
void evidenceFields(V& v, E& e) {
    // A braced list of pointers must have a single element type, so the groups below split
    // wherever the field type changes as well as following the stored order. g10 must stay first
    // and tpMax last, because a test reads both by their distance from the ends of the block.
    for (auto* x : {&e.g10, &e.g8, &e.leq, &e.lra, &e.lraLow, &e.lraHigh, &e.mMax, &e.sMax, &e.tpMaxDb, &e.rms,
                    &e.seconds})
        v(*x, 8);
    for (auto* x : {&e.measuredHops, &e.overCount, &e.eligibleMHops, &e.eligibleSHops, &e.mWindowsKept,
                    &e.sWindowsKept, &e.mMaxCandidates, &e.sMaxCandidates})
        v(*x, 8);
    for (auto& x : e.distribution) v(x, 8);
    for (auto* x : {&e.deletedHops, &e.incompleteInputHops, &e.mWindowsBroken, &e.sWindowsBroken, &e.mMaxRejected,
                    &e.sMaxRejected})
        v(*x, 8);
    // This single byte puts every later number of the block at an odd distance from its start, so
    // those cannot be read through aligned pointers.
    v(e.multipleEpochs, 1);
    for (auto* x : {&e.hopsDropped, &e.mappingsDropped, &e.hopsEvicted}) v(*x, 8);
    histogramFields(v, e.momentary);
    histogramFields(v, e.shortTerm);
    for (auto* x : {&e.kEnergySum, &e.activeSamples, &e.rawPowerSum, &e.rawPowerDenominator, &e.tpMax}) v(*x, 8);
}

/// Writes `c` as an image of `version`, sections of later versions left out, with no validation;
/// every record is written here by hand from the stored layout, never through the codec.
/// `segmentCount` overrides the stored count (the segments written stay those of `c`);
/// `firstSpanBoundary` overrides the whole stored u32 of the first segment's first span's boundary.
struct ImageWriter {
    // Set this to write an older image. It selects the sections in payload() and is also the
    // number put in the header.
    std::uint32_t version = RerovevMasterSessionCodec::kVersion;
    // Negative means no override, because 0 is itself a count that a test needs to store.
    std::int64_t segmentCount = -1;
    // Negative means no override, since 0 is a valid code. The value is kept wider than a byte so
    // that 0x100 can be stored whole.
    std::int64_t firstSpanBoundary = -1;

    Bytes payload(const Checkpoint& c) const {
        codec::Writer w(RerovevMasterSessionCodec::kImageLimit);
        // evidenceOffset() and the bool test in SessionCodecLimitsTest.cpp add up the widths of
        // this leading part by hand, so a field inserted here moves both offsets.
        w.putString(c.sourceId);
        w.putString(c.roomId);
        w.putI32(c.generation);
        w.putU64(c.sessionSerial);
        for (double v : {c.seconds, c.m, c.s, c.i, c.lra, c.truePeakDb}) w.putF64(v);
        w.put(c.incomplete);
        w.put(c.measured);
        for (std::uint64_t v : {c.ordinalBase, c.evictedHops, c.evictedMappings, c.evictedLosses,
                                c.evictedBoundaries, c.historyRevision}) {
            w.putU64(v);
        }
        w.putF64(c.archivedSeconds);
        w.putF64(c.archivedTruePeakDb);
        w.put(c.historyIncomplete);
        putEvidence(w, c.evidence.evidence);
        w.put(static_cast<std::uint32_t>(segmentCount >= 0 ? segmentCount : static_cast<std::int64_t>(c.archive.size())));
        for (const Segment& s : c.archive) {
            w.putU64(s.base);
            w.putI32(s.generation);
            w.putF64(s.sampleRate);
            w.put(static_cast<std::uint32_t>(s.labels.size()));
            for (const std::string& l : s.labels) w.putString(l);
            putRows(w, s.hops, [](auto& v, auto& r) { testing::hopRowFields(v, r); });
            putRows(w, s.mappings, [](auto& v, auto& r) { testing::mappingRowFields(v, r); });
            putRows(w, s.losses, [](auto& v, auto& r) { testing::lossRowFields(v, r); });
            putRows(w, s.boundaries, [](auto& v, auto& r) { testing::boundaryRowFields(v, r); });
            // A version-1 segment ends after its four row lists.
            if (version >= 2) {
                w.put(s.transportIncomplete);
                w.put(static_cast<std::uint32_t>(s.spans.size()));
                for (std::size_t k = 0; k < s.spans.size(); ++k) {
                    Bytes bytes = testing::handBytes(s.spans[k], [](auto& v, auto& x) { testing::spanFields(v, x); });
                    // Comparing addresses picks out the first segment itself, even if another one
                    // has equal contents.
                    if (firstSpanBoundary >= 0 && &s == &c.archive.front() && k == 0) {
                        // Replaces all four bytes, low byte first: 0x109 becomes 09 01 00 00,
                        // whose low byte alone would pass as code 9.
                        for (int b = 0; b < 4; ++b)
                            bytes[testing::kSpanBoundaryOffset + static_cast<std::size_t>(b)] =
                                static_cast<std::uint8_t>(firstSpanBoundary >> (8 * b));
                    }
                    w.raw(bytes.data(), bytes.size());
                }
            }
        }
        if (version >= 3) {
            // The flag is written even when there is no timeline; total, row count and rows follow
            // only if it is true.
            w.put(c.hasTimeline);
            if (c.hasTimeline) {
                w.putU64(c.savedTimeline.total);
                w.put(static_cast<std::uint32_t>(c.savedTimeline.rows.size()));
                for (const TimelineRow& r : c.savedTimeline.rows) putTimelineRow(w, r);
            }
        }
        if (version >= 4) {
            // An absent tail is stored as length 0 with no bytes after it.
            w.put(static_cast<std::uint32_t>(c.tail.size()));
            w.raw(c.tail.data(), c.tail.size());
        }
        if (version >= 5) {
            w.put(c.coordinatesKnown);
            w.put(c.coordinatesMissing);
            w.put(c.coordinatesDrift);
            w.putF64(c.coordinateOffset);
            w.putF64(c.coordinateTolerance);
            w.put(c.healClockEdited);
            w.put(c.hasHealWindow);
            if (c.hasHealWindow) {
                testing::HandBytes h;
                // The last argument adds the native-clock flag, which version 5 does not store.
                testing::healWindowFields(h, c.healWindow, version >= 6);
                w.raw(h.bytes.data(), h.size());
            }
        }
        // These nine bytes, a flag and a 64-bit position, end the payload. A test damages the flag
        // by counting back from the end of the image.
        if (version >= 7) {
            w.put(c.sampleEndKnown);
            w.put(c.sampleEnd);
        }
        return w.bytes();
    }

    Bytes image(const Checkpoint& c) const { return frame(payload(c), version); }

    // The header takes 24 bytes: magic at 0, version at 8, payload length at 12, CRC at 20. The
    // CRC covers the payload alone, so a test may change the version or magic without recomputing
    // it.
    static Bytes frame(const Bytes& payload, std::uint32_t version) {
        Bytes out{'K', 'M', 'C', 'S', 'E', 'S', '0', '1'};
        auto le = [&out](std::uint64_t v, int bytes) {
            for (int b = 0; b < bytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
        };
        le(version, 4);
        le(payload.size(), 8);
        le(codec::crc32(payload.data(), payload.size()), 4);
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }

private:
    template <typename RowT, typename Fields>
    static void putRows(codec::Writer& w, const std::vector<RowT>& rows, Fields fields) {
        // Writes the count and then every row of the list, without regard to the segment's trimmed
        // counters, which the encoder does honour. Compare the two only for untrimmed segments.
        w.put(static_cast<std::uint32_t>(rows.size()));
        for (const RowT& r : rows) {
            const Bytes bytes = testing::handBytes(r, fields);
            w.raw(bytes.data(), bytes.size());
        }
    }

    static void putTimelineRow(codec::Writer& w, const TimelineRow& r) {
        const Bytes bytes = testing::handBytes(r, [](auto& v, auto& x) { timelineRowFields(v, x); });
        w.raw(bytes.data(), bytes.size());
    }

    static void putEvidence(codec::Writer& w, const ProgrammeQuery::Evidence& e) {
        const Bytes bytes = testing::handBytes(e, [](auto& v, auto& x) { evidenceFields(v, x); });
        w.raw(bytes.data(), bytes.size());
    }
};

/// Offset of the evidence block inside an image of `c` (header included).
inline std::size_t evidenceOffset(const Checkpoint& c) {
    // The terms follow payload() up to the evidence: two strings with their u32 lengths,
    // generation, serial, six doubles, two bools, six counters, two doubles and one bool. For the
    // unchanged fixture that is the header plus 148 bytes.
    return codec::kHeaderBytes + 4 + c.sourceId.size() + 4 + c.roomId.size() + 4 + 8 + 6 * 8 + 2 + 6 * 8 + 2 * 8 + 1;
}

// Low byte first. There is no bounds check, so the caller must keep at + bytes inside the image,
// and bytes may be at most 8.
inline std::uint64_t readLe(const Bytes& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v |= static_cast<std::uint64_t>(b[at + static_cast<std::size_t>(k)]) << (8 * k);
    return v;
}

// Overwrites in place and never grows the buffer. Bits of v above the requested width are dropped.
inline void writeLe(Bytes& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int k = 0; k < bytes; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
}

/// Re-frames an image after its payload was edited in place or resized.
inline void refit(Bytes& image) {
    // The image must hold at least a full header, or the unsigned subtraction wraps. Magic and
    // version stay as they are.
    writeLe(image, 12, image.size() - codec::kHeaderBytes, 8);
    writeLe(image, 20, codec::crc32(image.data() + codec::kHeaderBytes, image.size() - codec::kHeaderBytes), 4);
}

} // namespace kirvo::master_testing
