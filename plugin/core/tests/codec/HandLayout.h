#pragma once

// The stored layout of the programme records, written down once more on the test side from the
// documented field order and widths, independently of the codec: each list below visits a record's
// fields in stored order with their stored width. One visitor fills a record with a distinct value
// in every field (adjacent flags alternate), another writes the bytes by hand, so a pin can compare
// the codec's bytes with these and a decoded record with the original field by field.

#include "programme/LossDescriptor.h"
#include "programme/ProgrammeHealWindow.h"
#include "programme/ProgrammeIngester.h"
#include "programme/ProgrammeRows.h"
#include "programme/ProgrammeTransportTypes.h"

#include <bit>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace kirvo::testing {

/// Little-endian bytes appended by hand.
struct HandBytes {
    std::vector<std::uint8_t> bytes;

    void le(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    template <class T>
    void operator()(const T& field, int width) {
        if constexpr (std::is_same_v<T, float>) {
            le(std::bit_cast<std::uint32_t>(field), 4);
        } else if constexpr (std::is_same_v<T, double>) {
            le(std::bit_cast<std::uint64_t>(field), 8);
        } else {
            le(static_cast<std::uint64_t>(field), width); // signed values keep their low bytes
        }
    }
    void str(const std::string& s) {
        le(s.size(), 4);
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    std::size_t size() const { return bytes.size(); }
};

/// Gives every visited field its own value: integers count up from `next`, floats are the count
/// plus a half, flags alternate starting with true.
struct DistinctFill {
    std::uint64_t next = 1;
    bool flag = true;

    template <class T>
    void operator()(T& field, int) {
        if constexpr (std::is_same_v<T, bool>) {
            field = flag;
            flag = !flag;
        } else if constexpr (std::is_floating_point_v<T>) {
            field = static_cast<T>(next++) + static_cast<T>(0.5);
        } else {
            field = static_cast<T>(next++);
        }
    }
};

// ---- field lists, in stored order with stored widths -------------------------------------------------

template <class V, class E>
void lossEndpointFields(V& v, E& e) {
    v(e.kind, 4);
    v(e.epoch, 8);
    v(e.hopSequence, 8);
    v(e.captureBegin, 8);
    v(e.captureEnd, 8);
    v(e.programmeBegin, 8);
    v(e.programmeEnd, 8);
    v(e.channels, 4);
    v(e.running, 1);
    v(e.isHopBoundary, 1);
    v(e.isResetBoundary, 1);
    v(e.availability, 4);
}

template <class V, class D>
void lossDescriptorFields(V& v, D& d) {
    v(d.firstDroppedOrdinal, 8);
    v(d.lastDroppedOrdinal, 8);
    v(d.hopDropped, 8);
    v(d.mappingDropped, 8);
    lossEndpointFields(v, d.firstEndpoint);
    lossEndpointFields(v, d.lastEndpoint);
    v(d.spansEpoch, 1);
    v(d.containsResetBoundary, 1);
}

template <class V, class R>
void hopRowFields(V& v, R& row) {
    auto& e = row.event;
    v(row.ordinal, 8);
    v(e.epoch, 8);
    v(e.sequence, 8);
    v(e.captureBegin, 8);
    v(e.captureEnd, 8);
    v(e.programmeBegin, 8);
    v(e.programmeEnd, 8);
    v(e.channels, 4);
    v(e.activeSamples, 4);
    v(e.heldSamples, 8);
    v(e.mFullSupport, 1);
    v(e.sFullSupport, 1);
    v(e.mSupportBegin, 8);
    v(e.mSupportEnd, 8);
    v(e.sSupportBegin, 8);
    v(e.sSupportEnd, 8);
    v(e.kEnergySum, 8);
    v(e.rawPowerSum, 8);
    v(e.rawPowerDenominator, 8);
    v(e.tpMax, 8);
    v(e.overCount, 8);
    v(e.mEnergyEnd, 8);
    v(e.sEnergyEnd, 8);
    v(e.maxMEnergy, 8);
    v(e.maxSEnergy, 8);
    v(e.availability, 4);
}

template <class V, class R>
void mappingRowFields(V& v, R& row) {
    v(row.firstOrdinal, 8);
    v(row.lastOrdinal, 8);
    v(row.eventCount, 8);
    v(row.firstHopSequence, 8);
    v(row.lastHopSequence, 8);
    v(row.hopBoundaryCount, 8);
    v(row.epoch, 8);
    v(row.channels, 4);
    v(row.captureBegin, 8);
    v(row.captureEnd, 8);
    v(row.programmeBegin, 8);
    v(row.programmeEnd, 8);
    v(row.running, 1);
    v(row.availability, 4);
}

template <class V, class R>
void lossRowFields(V& v, R& row) {
    v(row.ordinal, 8);
    lossDescriptorFields(v, row.descriptor);
}

template <class V, class R>
void boundaryRowFields(V& v, R& row) {
    auto& e = row.event;
    v(row.ordinal, 8);
    v(row.kind, 4);
    v(e.epoch, 8);
    v(e.channels, 4);
    v(e.captureBegin, 8);
    v(e.captureEnd, 8);
    v(e.programmeBegin, 8);
    v(e.programmeEnd, 8);
    v(e.running, 1);
    v(e.isHopBoundary, 1);
    v(e.isResetBoundary, 1);
    v(e.hopSequence, 8);
    v(e.availability, 4);
}

/// The boundary code travels as a u32 at offset 40 of the span.
template <class V, class S>
void spanFields(V& v, S& s) {
    v(s.captureBegin, 8);
    v(s.captureEnd, 8);
    v(s.hostSampleBegin, 8);
    v(s.firstOrdinal, 8);
    v(s.lastOrdinal, 8);
    v(s.boundary, 4);
    v(s.frameRateBase, 4);
    v(s.frameRatePulldown, 1);
    v(s.frameRateDrop, 1);
    v(s.editOriginSeconds, 8);
    v(s.hasEditOrigin, 1);
    v(s.hasHostSample, 1);
    v(s.playing, 1);
    v(s.gap, 1);
}
inline constexpr std::size_t kSpanBoundaryOffset = 40;

template <class V, class C, class K>
void cursorFields(V& v, C& c, K& k) {
    v(c.nextSequence, 8);
    v(c.revision, 8);
    v(c.started, 1);
    v(c.epoch, 8);
    v(c.gapInEpoch, 1);
    v(c.epochClosed, 1);
    v(c.lossSinceData, 1);
    v(c.closedByReset, 1);
    v(c.closedAtCapture, 8);
    v(c.streamHasMappings, 1);
    v(c.streamHasHops, 1);
    v(c.lastCaptureEnd, 8);
    v(c.lastProgrammeEnd, 8);
    v(c.captureOriginSet, 1);
    v(c.captureOrigin, 8);
    v(c.hopOriginSet, 1);
    v(c.hopOriginCapture, 8);
    v(c.hopOriginProgramme, 8);
    v(c.mappingOpen, 1);
    v(c.mappingCaptureEnd, 8);
    v(c.mappingProgrammeEnd, 8);
    v(c.normalMappingSeen, 1);
    v(c.lastHopSequence, 8);
    v(c.hopSequenceKnown, 1);
    v(c.hopAwaitingMapping, 1);
    v(c.pendingHopSequence, 8);
    v(c.pendingHopCaptureEnd, 8);
    v(c.pendingHopProgrammeEnd, 8);
    v(c.hopRunKnown, 1);
    v(c.hopRunSequence, 8);
    v(c.hopRunDropped, 8);
    v(c.hopRunContinuous, 1);
    v(c.coalesceBarrier, 1);
    v(k.acceptedSlots, 8);
    v(k.droppedHops, 8);
    v(k.droppedMappings, 8);
    v(k.coalescedMappings, 8);
    v(k.retainedActiveSamples, 8);
    for (auto& count : k.outcomeCounts) v(count, 8);
}

/// The heal window; `nativeClock` only in the layouts that have it.
template <class V, class W>
void healWindowFields(V& v, W& w, bool withNativeClock) {
    v(w.firstFrame, 8);
    v(w.endFrame, 8);
    v(w.base, 4);
    v(w.pulldown, 1);
    v(w.drop, 1);
    if (withNativeClock) v(w.nativeClock, 1);
}

/// Bytes of one record through its field list.
template <class R, class Fields>
std::vector<std::uint8_t> handBytes(const R& record, Fields fields) {
    HandBytes out;
    fields(out, record);
    return out.bytes;
}

/// A record whose every field holds its own value.
template <class R, class Fields>
R distinctRecord(Fields fields, std::uint64_t first = 1) {
    R record{};
    DistinctFill fill{first};
    fields(fill, record);
    return record;
}

} // namespace kirvo::testing
