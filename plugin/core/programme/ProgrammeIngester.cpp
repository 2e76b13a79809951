/*
 * Creates, feeds, reports on and copies the bounded store of one programme's hops, mappings,
 * losses and boundaries. make builds an empty writable store, and restore rebuilds a read-only one
 * from stored parts after the same envelope and option checks. consume sorts each slot to the rule
 * set for its kind and commits a changed cursor only when the slot is accepted, raising the
 * revision that readers pin to. Compacting or cloning shrinks the rings to their rows and makes
 * the result read-only, because such rings are no longer sized for new events.
 */
#include "programme/ProgrammeIngester.h"

#include "limits/CoreLimits.h"
#include "programme/Utf8.h"

#include <cmath>
#include <limits>
#include <new>

namespace kirvo {
namespace {

using limits::kMaxLabelBytes;
using limits::kMaxSourceIdBytes;
constexpr auto kMaxChannels = static_cast<std::uint32_t>(limits::kMaxChannels);

const char* checkEnvelope(const SourceEnvelope& env) noexcept {
    if (env.sourceId.empty() || env.sourceId.size() > kMaxSourceIdBytes || !isWellFormedUtf8(env.sourceId))
        return ProgrammeIngester::kErrorSourceId;
    if (env.producerGeneration == 0) return ProgrammeIngester::kErrorProducerGeneration;
    if (!limits::isSupportedSampleRate(env.sampleRate))
        return ProgrammeIngester::kErrorSampleRate;
    if (env.channels < 1 || env.channels > kMaxChannels) return ProgrammeIngester::kErrorChannels;
    // Fixes one label per channel, which also bounds the pairwise comparison below by the channel
    // limit.
    if (env.measurementLabels.size() != env.channels) return ProgrammeIngester::kErrorLabelsCount;
    for (std::size_t i = 0; i < env.measurementLabels.size(); ++i) {
        const std::string& label = env.measurementLabels[i];
        if (label.empty() || label.size() > kMaxLabelBytes || !isWellFormedUtf8(label))
            return ProgrammeIngester::kErrorLabel;
        // Looks only at earlier labels, so each pair is compared once and the later duplicate is
        // the one that fails.
        for (std::size_t j = 0; j < i; ++j)
            if (env.measurementLabels[j] == label) return ProgrammeIngester::kErrorLabelDuplicate;
    }
    return nullptr;
}

const char* checkOptions(const CapacityOptions& o) noexcept {
    auto inRange = [](std::uint64_t v, std::uint64_t max) { return v >= 1 && v <= max; };
    if (!inRange(o.hops, kMaxHopRows) || !inRange(o.mappings, kMaxMappingRows) ||
        !inRange(o.losses, kMaxLossRows) || !inRange(o.boundaries, kMaxBoundaryRows))
        return ProgrammeIngester::kErrorCapacity;
    if (!inRange(o.maxPayloadBytes, kMaxPayloadBytes)) return ProgrammeIngester::kErrorMaxPayloadBytes;
    // Judged on full capacity, not on rows in use, since make allocates every ring in full. The
    // row counts have been bounded by now.
    if (ringPayloadBytes(o.hops, o.mappings, o.losses, o.boundaries) > o.maxPayloadBytes)
        return ProgrammeIngester::kErrorPayloadExceedsBudget;
    return nullptr;
}

template <typename Row>
RingState ringState(const RowRing<Row>& ring) noexcept {
    RingState s;
    s.capacity = ring.capacity();
    s.retained = ring.size();
    s.evicted = ring.evicted();
    // Tells an empty ring apart from one whose oldest row really has ordinal 0, as both report 0
    // below.
    s.hasOldest = !ring.empty();
    s.oldestOrdinal = ring.empty() ? 0 : rowFirstOrdinal(ring.at(0));
    s.evictedAny = ring.evictedAny();
    s.lastEvictedOrdinal = ring.lastEvictedOrdinal();
    return s;
}

} // namespace

std::unique_ptr<ProgrammeIngester> ProgrammeIngester::make(const SourceEnvelope& envelope,
                                                           const CapacityOptions& options, std::string* error) {
    auto fail = [error](const char* word) -> std::unique_ptr<ProgrammeIngester> {
        writeErrorText(error, word);
        return nullptr;
    };
    if (const char* word = checkEnvelope(envelope)) return fail(word);
    if (const char* word = checkOptions(options)) return fail(word);
    try {
        // The constructor is private, so std::make_unique could not reach it.
        std::unique_ptr<ProgrammeIngester> in(new ProgrammeIngester());
        in->envelope_ = envelope;
        if (!in->hops_.allocate(options.hops) || !in->mappings_.allocate(options.mappings) ||
            !in->losses_.allocate(options.losses) || !in->boundaries_.allocate(options.boundaries))
            return fail(kErrorAllocation);
        // A tenth of a second in samples, with halves rounded away from zero: 44,100 Hz gives
        // 4,410 and 11,025 Hz gives 1,103.
        in->hopLength_ = static_cast<std::int32_t>(std::lround(envelope.sampleRate / 10.0));
        // One low bit per channel, so 6 channels give 0x3F. Shifting a 32-bit value by 32 is
        // undefined, hence the separate case for a full mask.
        in->channelMask_ = envelope.channels >= 32 ? 0xFFFFFFFFu : ((1u << envelope.channels) - 1u);
        in->payloadBytes_ = ringPayloadBytes(options.hops, options.mappings, options.losses, options.boundaries);
        in->maxPayloadBytes_ = options.maxPayloadBytes;
        in->cursor_ = Cursor{};
        return in;
    } catch (const std::bad_alloc&) {
        return fail(kErrorAllocation);
    }
}

std::unique_ptr<ProgrammeIngester> ProgrammeIngester::restore(
    const SourceEnvelope& envelope, const CapacityOptions& options, const Cursor& cursor, const Counters& counters,
    const StoredRing<HopRow>& hops, const StoredRing<NormalMappingRow>& mappings, const StoredRing<LossSlot>& losses,
    const StoredRing<BoundaryRow>& boundaries, std::string* error) {
    auto fail = [error](const char* word) -> std::unique_ptr<ProgrammeIngester> {
        writeErrorText(error, word);
        return nullptr;
    };
    if (const char* word = checkEnvelope(envelope)) return fail(word);
    if (const char* word = checkOptions(options)) return fail(word);
    // Checked before any ring is filled, so a store claiming more rows than its options allow is
    // refused without allocating for them.
    if (hops.rows.size() > options.hops || mappings.rows.size() > options.mappings ||
        losses.rows.size() > options.losses || boundaries.rows.size() > options.boundaries)
        return fail(kErrorRowsExceedCapacity);
    if (ringPayloadBytes(hops.rows.size(), mappings.rows.size(), losses.rows.size(), boundaries.rows.size()) >
        options.maxPayloadBytes)
        return fail(kErrorPayloadExceedsBudget);
    try {
        std::unique_ptr<ProgrammeIngester> in(new ProgrammeIngester());
        in->envelope_ = envelope;
        // A generic lambda, because the four rings hold different row types but carry their
        // eviction record the same way.
        auto assign = [](auto& ring, const auto& stored, std::uint64_t capacity) {
            return ring.assignRows(stored.rows.data(), stored.rows.size(), capacity, stored.evicted,
                                   stored.evictedAny, stored.lastEvictedOrdinal);
        };
        if (!assign(in->hops_, hops, options.hops) || !assign(in->mappings_, mappings, options.mappings) ||
            !assign(in->losses_, losses, options.losses) || !assign(in->boundaries_, boundaries, options.boundaries))
            return fail(kErrorAllocation);
        in->hopLength_ = static_cast<std::int32_t>(std::lround(envelope.sampleRate / 10.0));
        in->channelMask_ = envelope.channels >= 32 ? 0xFFFFFFFFu : ((1u << envelope.channels) - 1u);
        // Follows the storage actually assigned, unlike make, which counts the configured
        // capacity.
        in->recomputePayload_();
        in->maxPayloadBytes_ = options.maxPayloadBytes;
        in->cursor_ = cursor;
        in->acceptedSlots_ = counters.acceptedSlots;
        in->droppedHops_ = counters.droppedHops;
        in->droppedMappings_ = counters.droppedMappings;
        in->coalescedMappings_ = counters.coalescedMappings;
        in->retainedActiveSamples_ = counters.retainedActiveSamples;
        in->outcomeCounts_ = counters.outcomeCounts;
        // The rings have room for their stored rows only, so consume must refuse further slots.
        in->readOnly_ = true;
        return in;
    } catch (const std::bad_alloc&) {
        return fail(kErrorAllocation);
    }
}

// Gathers the same fields that restore takes back, so a new counter has to be added in both
// places.
ProgrammeIngester::Counters ProgrammeIngester::counters() const noexcept {
    Counters c;
    c.acceptedSlots = acceptedSlots_;
    c.droppedHops = droppedHops_;
    c.droppedMappings = droppedMappings_;
    c.coalescedMappings = coalescedMappings_;
    c.retainedActiveSamples = retainedActiveSamples_;
    c.outcomeCounts = outcomeCounts_;
    return c;
}

std::uint32_t ProgrammeIngester::consume(const Slot& slot) noexcept {
    // The rule sets work on this copy. A rejected slot just discards it, which leaves the stream
    // position where the last accepted slot put it.
    Cursor c = cursor_;
    std::uint32_t outcome = kIngestMalformed;
    bool isData = false;
    if (readOnly_) {
        outcome = kIngestMalformed;
    } else if (slot.kind == kSlotKindLoss && slot.type == kSlotTypeLoss) {
        // Losses branch off before the sequence tests below, which apply to data slots only.
        LossDescriptor d;
        outcome = readLossPayload(slot.payload, d) ? consumeLoss_(c, slot, d) : kIngestMalformed;
    } else if (slot.kind != kSlotKindData) {
        outcome = kIngestMalformed;
    } else if (slot.sequence >= kSequenceLimit || (slot.type != kSlotTypeHop && slot.type != kSlotTypeMapping)) {
        // Range and type are tested ahead of the expected sequence, so such a slot counts as
        // malformed and not as a mismatch.
        outcome = kIngestMalformed;
    } else if (slot.sequence != c.nextSequence) {
        // With 12 due, slot 14 is refused and the cursor keeps waiting for 12, so a gap cannot
        // pass unnoticed.
        outcome = kIngestSequenceMismatch;
    } else if (slot.type == kSlotTypeHop) {
        ProgrammeHopEvent e;
        outcome = readHopPayload(slot.payload, e) ? consumeHop_(c, slot.sequence, e) : kIngestMalformed;
        isData = true;
    } else {
        ProgrammeMappingEvent e;
        outcome = readMappingPayload(slot.payload, e) ? consumeMapping_(c, slot.sequence, e) : kIngestMalformed;
        isData = true;
    }
    if (outcome != kIngestAccepted) {
        // The outcome is the array index, so a new outcome value needs a larger array here and in
        // Counters. Accepted slots are counted in acceptedSlots_ instead.
        ++outcomeCounts_[outcome];
        return outcome;
    }
    // Cleared only after the rule set has run, so a hop or mapping is still judged with the flag
    // as the loss left it.
    if (isData) c.lossSinceData = false;
    c.started = true;
    ++c.revision;
    // The single point where the new position takes effect; its raised revision makes pages pinned
    // to the old one stale.
    cursor_ = c;
    ++acceptedSlots_;
    return kIngestAccepted;
}

IngesterState ProgrammeIngester::state() const noexcept {
    IngesterState s;
    s.revision = cursor_.revision;
    s.nextSequence = cursor_.nextSequence;
    s.acceptedSlots = acceptedSlots_;
    s.hops = ringState(hops_);
    s.mappings = ringState(mappings_);
    s.losses = ringState(losses_);
    s.boundaries = ringState(boundaries_);
    for (const RingState* r : {&s.hops, &s.mappings, &s.losses, &s.boundaries}) {
        // An empty ring reports ordinal 0, which would wrongly win the minimum. With hops from 40
        // and losses from 12, the result is 12.
        if (!r->hasOldest) continue;
        if (!s.hasOldest || r->oldestOrdinal < s.oldestRetainedOrdinal) s.oldestRetainedOrdinal = r->oldestOrdinal;
        s.hasOldest = true;
    }
    s.droppedHops = droppedHops_;
    s.droppedMappings = droppedMappings_;
    s.coalescedMappings = coalescedMappings_;
    // The envelope check has already ruled out a zero rate; 96,000 samples at 48 kHz give 2
    // seconds.
    s.retainedProgrammeSeconds = static_cast<double>(retainedActiveSamples_) / envelope_.sampleRate;
    s.outcomeCounts = outcomeCounts_;
    s.payloadBytes = payloadBytes_;
    s.maxPayloadBytes = maxPayloadBytes_;
    return s;
}

void ProgrammeIngester::recomputePayload_() noexcept {
    // Counts allocated storage and not rows in use, so it must be called again whenever a ring's
    // storage is replaced.
    payloadBytes_ = ringPayloadBytes(hops_.storageSize(), mappings_.storageSize(), losses_.storageSize(),
                                     boundaries_.storageSize());
}

bool ProgrammeIngester::compactForArchive_() noexcept {
    RowRing<HopRow> hops;
    RowRing<NormalMappingRow> mappings;
    RowRing<LossSlot> losses;
    RowRing<BoundaryRow> boundaries;
    // All four copies must succeed before any ring is replaced, so a failure leaves the store
    // whole. Old and new storage exist side by side until then.
    if (!hops.copyCompactedFrom(hops_) || !mappings.copyCompactedFrom(mappings_) ||
        !losses.copyCompactedFrom(losses_) || !boundaries.copyCompactedFrom(boundaries_))
        return false;
    hops_ = std::move(hops);
    mappings_ = std::move(mappings);
    losses_ = std::move(losses);
    boundaries_ = std::move(boundaries);
    recomputePayload_();
    readOnly_ = true;
    return true;
}

ProgrammeIngester::RowCounts ProgrammeIngester::rowCounts() const noexcept {
    // Filled by position, so the order must match the members of RowCounts.
    return {hops_.size(), mappings_.size(), losses_.size(), boundaries_.size()};
}

ProgrammeIngester::CloneReserve ProgrammeIngester::reserveClone(const RowCounts& counts,
                                                                std::uint64_t spareRows) noexcept {
    const auto rows = [spareRows](std::uint64_t retained) {
        // 500 rows with 64 spare reserve 564. If the sum would wrap, the spare rows are left out
        // rather than reserving a tiny number.
        return retained > std::numeric_limits<std::uint64_t>::max() - spareRows ? retained : retained + spareRows;
    };
    CloneReserve reserve;
    reserve.hops = RowRing<HopRow>::Reserve(rows(counts.hops));
    reserve.mappings = RowRing<NormalMappingRow>::Reserve(rows(counts.mappings));
    reserve.losses = RowRing<LossSlot>::Reserve(rows(counts.losses));
    reserve.boundaries = RowRing<BoundaryRow>::Reserve(rows(counts.boundaries));
    return reserve;
}

std::unique_ptr<ProgrammeIngester> ProgrammeIngester::cloneCompacted_(CloneReserve* reserve) const noexcept {
    try {
        std::unique_ptr<ProgrammeIngester> copy(new ProgrammeIngester());
        // Members are copied one by one, so a new member must be added here or the clone will
        // carry its default value.
        copy->envelope_ = envelope_;
        copy->hopLength_ = hopLength_;
        copy->channelMask_ = channelMask_;
        copy->maxPayloadBytes_ = maxPayloadBytes_;
        copy->cursor_ = cursor_;
        copy->acceptedSlots_ = acceptedSlots_;
        copy->droppedHops_ = droppedHops_;
        copy->droppedMappings_ = droppedMappings_;
        copy->coalescedMappings_ = coalescedMappings_;
        copy->retainedActiveSamples_ = retainedActiveSamples_;
        copy->outcomeCounts_ = outcomeCounts_;
        // Each ring gets its own part of the reserve, or null when the caller passed none. One
        // failed copy abandons the whole clone and leaves this store as it was.
        if (!copy->hops_.copyCompactedFrom(hops_, reserve ? &reserve->hops : nullptr) ||
            !copy->mappings_.copyCompactedFrom(mappings_, reserve ? &reserve->mappings : nullptr) ||
            !copy->losses_.copyCompactedFrom(losses_, reserve ? &reserve->losses : nullptr) ||
            !copy->boundaries_.copyCompactedFrom(boundaries_, reserve ? &reserve->boundaries : nullptr))
            return nullptr;
        copy->recomputePayload_();
        // Can be judged only now, because the payload depends on the storage each copy ended up
        // with.
        if (copy->payloadBytes_ > copy->maxPayloadBytes_) return nullptr;
        copy->readOnly_ = true;
        return copy;
    } catch (...) {
        // Allocating the object or copying the envelope's strings may throw, which must not leave
        // this noexcept method; the caller sees null.
        return nullptr;
    }
}

} // namespace kirvo
