#pragma once

// Builders for the segment codec tests: a real five-minute programme recorded from a meter core, a
// clock history fed through its own sink (tracked, edited, raw statistics, plain RMS, evidence),
// and hand-written payloads of older format versions.

#include "../clock/ClockTestSupport.h"
#include "../programme/StreamFixture.h"
#include "HandLayout.h"
#include "codec/ClockSection.h"
#include "codec/Framing.h"
#include "codec/ProgrammeSessionCodec.h"
#include "codec/SegmentFormat.h"

#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kirvo::codec::testing {

using Image = std::vector<std::uint8_t>;

inline constexpr double kOrigin = 40.0;  // timeline seconds of the first clock row

/// A recorded programme of two epochs of `blocks` 100 ms blocks each at 48 kHz stereo, separated
/// by a reset; recorded once per length and test binary.
inline const kirvo::testing::RecordedStream& recordedProgramme(int blocks) {
    static std::map<int, kirvo::testing::RecordedStream> recorded;
    auto found = recorded.find(blocks);
    if (found != recorded.end()) return found->second;
    std::vector<kirvo::testing::CoreOp> ops;
    for (int i = 0; i < blocks; ++i) ops.push_back(kirvo::testing::run(4800));
    ops.push_back(kirvo::testing::idle(2400));
    ops.push_back(kirvo::testing::resetOp());
    for (int i = 0; i < blocks; ++i) ops.push_back(kirvo::testing::run(4800));
    return recorded.emplace(blocks, kirvo::testing::recordStream(ops)).first->second;
}

/// A programme ingested, compacted and wrapped as a stopped segment with a dropped range, transport
/// spans, a pending loss and a fault block. The default length is five minutes.
inline std::unique_ptr<owner::StoppedProgrammeSegment> programmeSegment(int blocksPerEpoch = 1500) {
    const auto& stream = recordedProgramme(blocksPerEpoch);
    auto segment = std::make_unique<owner::StoppedProgrammeSegment>();
    segment->ingester = kirvo::testing::makeIngester();
    for (const Slot& slot : stream.slots)
        if (segment->ingester->consume(slot) != kIngestAccepted) throw std::runtime_error("stream refused");
    if (!segment->ingester->compactForArchive_()) throw std::runtime_error("compaction failed");
    segment->compacted = true;
    segment->query = ProgrammeQuery::make(*segment->ingester, ProgrammeQuery::Options{});
    if (segment->query->selection().drop({30, 60}) != kSelectionOk) throw std::runtime_error("drop refused");

    segment->journal.prepare();
    for (std::uint64_t n = 0; n < 3; ++n) {
        ProgrammeTransportSlot slot;
        slot.sequence = n;
        slot.step.captureBegin = static_cast<std::int64_t>(n) * 4800;
        slot.step.frames = 4800;
        slot.step.hostSampleBegin = 96000 + static_cast<std::int64_t>(n) * 4800 + (n == 2 ? 7 : 0);
        slot.step.hasHostSample = true;
        slot.step.playing = true;
        slot.step.frameRateBase = 25;
        slot.step.continuity = n == 0 ? kTransportFirst : (n == 2 ? kTransportHostJump : kTransportContinuous);
        segment->journal.append(slot);
    }

    segment->pendingLoss = true;
    segment->pendingLossDescriptor = kirvo::testing::lossOver(stream.slots, 10, 3);
    segment->pendingLossDescriptor.firstDroppedOrdinal = stream.slots.size();
    segment->pendingLossDescriptor.lastDroppedOrdinal = stream.slots.size() + 2;
    segment->fault.faulted = true;
    segment->fault.rejectedSlot = stream.slots[5];
    segment->fault.rejectedSlot.unused[3] = 0x5A;
    segment->fault.rejectedSequence = stream.slots[5].sequence;
    segment->fault.rejectedStatus = kIngestSequenceMismatch;
    return segment;
}

/// A clock history of 150 rows in epoch 1: rows 1..120 placed on the host timeline, then an edit
/// that keeps them, then 30 rows by sequence; raw statistics, plain RMS and coordinate evidence.
inline std::unique_ptr<owner::ClockHistory> editedClockHistory(std::uint64_t editBase) {
    using namespace owner::testing;
    auto history = makeHistory(4096, true);
    history->noteEpoch_(1);
    history->setNextHopFlags(true, true);
    for (std::uint64_t n = 1; n <= 120; ++n) {
        const auto begin = static_cast<std::int64_t>(n - 1) * kHop;
        history->setPendingCoordinates(
            {true, begin, static_cast<std::int32_t>(kHop), true, true, midCell(kOrigin, static_cast<std::int64_t>(n - 1))});
        owner::ClockHop hop = makeHop(1, n, -23.0 + 0.01 * static_cast<double>(n % 7), -24.0);
        owner::ClockHistory::sink(history.get(), hop);
    }
    drainAll(*history);
    owner::ClockHistory::PreparedEdit edit;
    if (history->prepareHistoryEdit(kOrigin, kOrigin + 600.0, edit, false, false, true) != 1)
        throw std::runtime_error("edit refused");
    history->commitHistoryEdit_(edit, editBase);
    history->setNextHopFlags(false, true);
    history->setPendingCoordinates({});
    feed(*history, 1, 121, 150, -20.0);
    drainAll(*history);

    ProgrammeTransportStep step;
    step.captureBegin = 0;
    step.frames = 4800;
    step.hostSampleBegin = 96000;
    step.hasHostSample = true;
    step.hasEditOrigin = true;
    step.editOriginSeconds = 0.0;
    step.coordinatesPresent = true;
    step.hasReferenceSeconds = true;
    step.referenceSeconds = 2.0;
    step.clockEpoch = 1;
    history->observeCoordinates_(step, 48000.0);
    return history;
}

/// A clock history of 40 rows tracked by sequence, without raw statistics or edits.
inline std::unique_ptr<owner::ClockHistory> trackedClockHistory() {
    using namespace owner::testing;
    auto history = makeHistory(64, true);
    feed(*history, 1, 1, 40);
    drainAll(*history);
    return history;
}

/// Rewrites the header of an image whose payload was changed: length and CRC.
inline void refixHeader(Image& image) {
    const std::uint64_t length = image.size() - kHeaderBytes;
    for (int i = 0; i < 8; ++i) image[12 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    const std::uint32_t crc = crc32(image.data() + kHeaderBytes, length);
    for (int i = 0; i < 4; ++i) image[20 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

inline Image frame(std::uint32_t version, const Writer& payload) {
    Image image;
    if (!frameImage(kSegmentFormat, version, payload.bytes(), image)) throw std::runtime_error("frame failed");
    return image;
}

/// Knobs of a hand-written minimal payload.
struct MinimalOptions {
    std::uint32_t labelCount = 2;
    bool faulted = false;
    std::uint32_t slotBytes = 200;
    std::uint32_t hops = 100;
    std::uint64_t maxPayloadBytes = kMaxPayloadBytes;
    std::uint32_t hopRingRows = 0;          ///< zero-filled rows written into the hop ring
    std::vector<OrdinalRange> deleted;      ///< the checkpoint's dropped ranges
    std::uint64_t otherCapacity = 100;      ///< mapping ring; the loss and boundary rings take the next two
    std::uint64_t evicted = 0;              ///< every ring header's eviction count (and last ordinal - 1)
    ProgrammeHealWindow healWindow{};
    bool pendingLoss = false;
    LossDescriptor pendingLossDescriptor{};
    std::uint64_t nextSequence = 0;
    std::uint64_t acceptedSlots = 0;
    std::uint64_t revision = 1;             ///< the cursor's; acceptedSlots + 1 when consistent
    std::vector<HopRow> hopRows;            ///< written by hand into the hop ring (instead of zero rows)
    std::vector<NormalMappingRow> mappingRows;
    std::vector<BoundaryRow> boundaryRows;
};

/// Appends one record's bytes from its hand-written field list.
template <class R, class Fields>
void putHand(Writer& w, const R& record, Fields fields) {
    const std::vector<std::uint8_t> bytes = kirvo::testing::handBytes(record, fields);
    w.raw(bytes.data(), bytes.size());
}

/// Items 1 to 21 of a minimal payload of `version`: no loss, a cleared cursor, empty rings, a
/// selection that retains everything.
inline void writeMinimalMain(Writer& w, std::uint32_t version, const MinimalOptions& o = {}) {
    w.put(false);  // livePrefix
    w.put(o.pendingLoss);
    if (o.pendingLoss)
        putHand(w, o.pendingLossDescriptor, [](auto& v, auto& d) { kirvo::testing::lossDescriptorFields(v, d); });
    w.put(o.faulted);
    if (o.faulted) {
        w.putU64(7);
        w.put(std::uint32_t{1});
        w.put(o.slotBytes);
        w.put(std::uint32_t{8});
        w.put(true);
        const std::vector<std::uint8_t> slot(200, 0);
        w.raw(slot.data(), slot.size());
    }
    w.putString("source-1");
    w.putU64(1);
    w.putF64(48000.0);
    w.put(std::uint32_t{2});
    w.put(o.labelCount);
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(o.labelCount, 2); ++i) w.putString(i == 0 ? "L" : "R");
    w.putU64(o.maxPayloadBytes);
    w.putU64(o.hops);
    w.putU64(o.otherCapacity);
    w.putU64(o.otherCapacity + 1);
    w.putU64(o.otherCapacity + 2);
    // A fresh cursor, written by hand so these bytes do not depend on the codec's own writer.
    w.putU64(o.nextSequence);
    w.putU64(o.revision);
    w.put(o.acceptedSlots != 0);  // started
    w.putU64(0);     // epoch
    for (int i = 0; i < 4; ++i) w.put(false);
    w.put(std::int64_t{0});
    for (int i = 0; i < 2; ++i) w.put(false);
    w.put(std::int64_t{0});
    w.put(std::int64_t{0});
    w.put(false);
    w.put(std::int64_t{0});
    w.put(false);
    w.put(std::int64_t{0});
    w.put(std::int64_t{0});
    w.put(false);
    w.put(std::int64_t{0});
    w.put(std::int64_t{0});
    w.put(false);
    w.putU64(0);
    w.put(false);
    w.put(false);
    w.putU64(0);
    w.put(std::int64_t{0});
    w.put(std::int64_t{0});
    w.put(false);
    w.putU64(0);
    w.putU64(0);
    w.put(true);  // hopRunContinuous
    w.put(true);  // coalesceBarrier
    w.putU64(o.acceptedSlots);
    for (int i = 0; i < 4 + 7; ++i) w.putU64(0);  // further counters
    for (int ring = 0; ring < 4; ++ring) {
        w.putU64(o.evicted);
        w.put(o.evicted != 0);
        w.putU64(o.evicted != 0 ? o.evicted - 1 : 0);
        if (ring == 0 && !o.hopRows.empty()) {
            w.put(static_cast<std::uint32_t>(o.hopRows.size()));
            for (const HopRow& row : o.hopRows)
                putHand(w, row, [](auto& v, auto& r) { kirvo::testing::hopRowFields(v, r); });
            continue;
        }
        if (ring == 1) {
            w.put(static_cast<std::uint32_t>(o.mappingRows.size()));
            for (const NormalMappingRow& row : o.mappingRows)
                putHand(w, row, [](auto& v, auto& r) { kirvo::testing::mappingRowFields(v, r); });
            continue;
        }
        if (ring == 3) {
            w.put(static_cast<std::uint32_t>(o.boundaryRows.size()));
            for (const BoundaryRow& row : o.boundaryRows)
                putHand(w, row, [](auto& v, auto& r) { kirvo::testing::boundaryRowFields(v, r); });
            continue;
        }
        const std::uint32_t rows = ring == 0 ? o.hopRingRows : 0;
        w.put(rows);
        const std::vector<std::uint8_t> zero(182, 0);
        for (std::uint32_t i = 0; i < rows; ++i) w.raw(zero.data(), zero.size());
    }
    w.put(std::uint32_t{1});  // checkpoint version
    w.putU64(1);              // revision
    w.put(true);              // retainIsAll
    w.put(std::uint32_t{0});  // retained
    w.put(static_cast<std::uint32_t>(o.deleted.size()));
    for (const OrdinalRange& range : o.deleted) {
        w.putU64(range.first);
        w.putU64(range.last);
    }
    if (version >= 2) {
        w.put(false);
        w.put(std::uint32_t{0});
    }
    if (version >= 3) {
        w.put(std::uint32_t{0});
        w.put(false);
        kirvo::testing::HandBytes window;
        kirvo::testing::healWindowFields(window, o.healWindow, version >= 14);
        w.raw(window.bytes.data(), window.size());
        w.put(std::uint32_t{0});
    }
}

/// One clock row of sequence 1 in the layout of `version` (4..6 differ).
inline void writeFirstClockRow(Writer& w, std::uint32_t version, std::uint64_t epoch) {
    w.putU64(epoch);
    w.putU64(1);
    w.put(std::int64_t{0});
    w.put(std::int64_t{4800});
    w.putI32(2);
    w.putI32(4800);
    w.putI32(0);
    w.putF64(0.01);
    w.putF64(0.01);
    w.put(false);
    w.put(false);
    w.put(false);
    if (version >= 5) {
        w.putU64(1);
        w.put(false);
        w.put(false);
        w.put(true);
    }
    if (version >= 6) {
        w.put(false);
        w.put(std::int64_t{0});
        w.putI32(0);
        w.put(false);
        w.put(false);
        w.putF64(0.0);
    }
}

/// A minimal image of `version`; from version 4 on with a clock section holding one row of epoch
/// 3 (`clockRow`) or none, and the defaults of every later group.
inline Image minimalImage(std::uint32_t version, const MinimalOptions& o = {}, bool clockRow = false) {
    Writer w(1u << 20);
    writeMinimalMain(w, version, o);
    if (version >= 4) {
        const std::int64_t rows = clockRow ? 1 : 0;
        w.put(rows);
        w.put(std::int64_t{0});
        w.put(std::int64_t{0});
        if (version >= 5) {
            w.put(clockRow);
            w.put(std::int64_t{clockRow ? 3 : 0});
        }
        if (clockRow) writeFirstClockRow(w, version, 3);
        if (version >= 7) {
            w.putU8(1);    // no frontier
            w.put(false);  // tracked
            w.put(false);  // edited
        }
        if (version >= 8) {
            w.put(rows);
            if (clockRow) {
                w.putF64(0.0);
                w.put(false);
            }
            w.put(false);
            w.put(false);
        }
        if (version >= 9) {
            w.put(rows);
            if (clockRow) {
                w.put(false);
                w.put(false);
            }
            w.put(false);  // raw statistics
        }
        if (version >= 10) {
            w.put(rows);
            if (clockRow) {
                w.putF32(-144.0f);
                w.put(false);
            }
            w.put(false);
            w.put(std::uint32_t{3});
        }
        if (version >= 13) {
            for (int i = 0; i < 4; ++i) w.put(false);
            w.putU64(0);
            w.put(std::int64_t{0});
            w.putF64(0.0);
            w.putF64(0.0);
        }
    }
    return frame(version, w);
}

}  // namespace kirvo::codec::testing
