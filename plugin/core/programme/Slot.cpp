/*
 * Packs hop, mapping and loss records into a slot's fixed payload and unpacks them again, copying
 * each field to or from a set byte offset so that the stored layout does not follow the padding of
 * the C++ types. Each writer has a reader that repeats its offsets and widths, and the two must
 * change together. Readers check only the bool bytes; numbers are passed on as found. The builders
 * at the end wrap a written payload with its sequence, kind and type.
 */
#include "programme/Slot.h"

#include <bit>
#include <cstring>

namespace kirvo {
namespace {

// Values are copied in native byte order, so a big-endian build would produce a different stored
// layout.
static_assert(std::endian::native == std::endian::little, "slot payloads are little-endian in memory");

// Callers name T explicitly, which fixes the stored width even if a field's own type changes. The
// offset is not checked: offset plus sizeof(T) must stay within the payload.
template <typename T>
void put(std::byte* p, std::size_t offset, T value) noexcept {
    std::memcpy(p + offset, &value, sizeof(T));
}

template <typename T>
T get(const std::byte* p, std::size_t offset) noexcept {
    // Copying into a local avoids any alignment or aliasing demand on the payload pointer.
    T value;
    std::memcpy(&value, p + offset, sizeof(T));
    return value;
}

void putBool(std::byte* p, std::size_t offset, bool value) noexcept {
    p[offset] = std::byte{static_cast<unsigned char>(value ? 1 : 0)};
}

// Bool bytes come from memory we may not have written (restored fault slots): refuse, never cast.
bool getBool(const std::byte* p, std::size_t offset, bool& out) noexcept {
    const auto b = std::to_integer<unsigned char>(p[offset]);
    // A byte of 2, for instance, is refused and leaves `out` as it was.
    if (b > 1) return false;
    out = b == 1;
    return true;
}

// Offsets of one loss endpoint inside the descriptor. The descriptor is flat: the first endpoint
// starts at 32 with its epoch 8-aligned, the last at 100 with its epoch right after the kind.
struct EndpointOffsets {
    // The two tables below fill these members by position, so reordering them here would silently
    // move fields.
    std::size_t kind, epoch, hopSequence, captureBegin, captureEnd, programmeBegin, programmeEnd, channels,
        running, isHopBoundary, isResetBoundary, availability;
};
// The last field takes bytes 96 to 99, which is why the next endpoint can begin at 100.
constexpr EndpointOffsets kFirstEndpoint{32, 40, 48, 56, 64, 72, 80, 88, 92, 93, 94, 96};
// Its last field ends at byte 163; the two loss flags follow at 164 and 165.
constexpr EndpointOffsets kLastEndpoint{100, 104, 112, 120, 128, 136, 144, 152, 156, 157, 158, 160};

void putEndpoint(std::byte* p, const EndpointOffsets& o, const LossEndpoint& e) noexcept {
    put<std::uint32_t>(p, o.kind, e.kind);
    put<std::uint64_t>(p, o.epoch, e.epoch);
    put<std::uint64_t>(p, o.hopSequence, e.hopSequence);
    put<std::int64_t>(p, o.captureBegin, e.captureBegin);
    put<std::int64_t>(p, o.captureEnd, e.captureEnd);
    put<std::int64_t>(p, o.programmeBegin, e.programmeBegin);
    put<std::int64_t>(p, o.programmeEnd, e.programmeEnd);
    put<std::int32_t>(p, o.channels, e.channels);
    putBool(p, o.running, e.running);
    putBool(p, o.isHopBoundary, e.isHopBoundary);
    putBool(p, o.isResetBoundary, e.isResetBoundary);
    put<std::uint32_t>(p, o.availability, e.availability);
}

// Numbers are read first and the flags last, so `e` is already partly overwritten when a flag is
// refused.
bool getEndpoint(const std::byte* p, const EndpointOffsets& o, LossEndpoint& e) noexcept {
    e.kind = get<std::uint32_t>(p, o.kind);
    e.epoch = get<std::uint64_t>(p, o.epoch);
    e.hopSequence = get<std::uint64_t>(p, o.hopSequence);
    e.captureBegin = get<std::int64_t>(p, o.captureBegin);
    e.captureEnd = get<std::int64_t>(p, o.captureEnd);
    e.programmeBegin = get<std::int64_t>(p, o.programmeBegin);
    e.programmeEnd = get<std::int64_t>(p, o.programmeEnd);
    e.channels = get<std::int32_t>(p, o.channels);
    e.availability = get<std::uint32_t>(p, o.availability);
    return getBool(p, o.running, e.running) && getBool(p, o.isHopBoundary, e.isHopBoundary) &&
           getBool(p, o.isResetBoundary, e.isResetBoundary);
}

} // namespace

void writeHopPayload(std::byte* p, const ProgrammeHopEvent& e) noexcept {
    // Clearing gives the gaps between fields, such as bytes 66 to 71, and the tail from 180 a
    // fixed value, so equal field values give equal bytes.
    std::memset(p, 0, kSlotPayloadBytes);
    put<std::uint64_t>(p, 0, e.epoch);
    put<std::uint64_t>(p, 8, e.sequence);
    put<std::int64_t>(p, 16, e.captureBegin);
    put<std::int64_t>(p, 24, e.captureEnd);
    put<std::int64_t>(p, 32, e.programmeBegin);
    put<std::int64_t>(p, 40, e.programmeEnd);
    // Two 4-byte fields share bytes 48 to 55, which keeps the next 8-byte field aligned at 56.
    put<std::int32_t>(p, 48, e.channels);
    put<std::int32_t>(p, 52, e.activeSamples);
    put<std::uint64_t>(p, 56, e.heldSamples);
    putBool(p, 64, e.mFullSupport);
    putBool(p, 65, e.sFullSupport);
    // The two flags end at 65; the offset skips to 72, the next multiple of 8.
    put<std::int64_t>(p, 72, e.mSupportBegin);
    put<std::int64_t>(p, 80, e.mSupportEnd);
    put<std::int64_t>(p, 88, e.sSupportBegin);
    put<std::int64_t>(p, 96, e.sSupportEnd);
    put<double>(p, 104, e.kEnergySum);
    put<double>(p, 112, e.rawPowerSum);
    put<std::uint64_t>(p, 120, e.rawPowerDenominator);
    put<double>(p, 128, e.tpMax);
    put<std::uint64_t>(p, 136, e.overCount);
    put<double>(p, 144, e.mEnergyEnd);
    put<double>(p, 152, e.sEnergyEnd);
    put<double>(p, 160, e.maxMEnergy);
    put<double>(p, 168, e.maxSEnergy);
    put<std::uint32_t>(p, 176, e.availability);
}

bool readHopPayload(const std::byte* p, ProgrammeHopEvent& e) noexcept {
    e.epoch = get<std::uint64_t>(p, 0);
    e.sequence = get<std::uint64_t>(p, 8);
    e.captureBegin = get<std::int64_t>(p, 16);
    e.captureEnd = get<std::int64_t>(p, 24);
    e.programmeBegin = get<std::int64_t>(p, 32);
    e.programmeEnd = get<std::int64_t>(p, 40);
    e.channels = get<std::int32_t>(p, 48);
    e.activeSamples = get<std::int32_t>(p, 52);
    e.heldSamples = get<std::uint64_t>(p, 56);
    e.mSupportBegin = get<std::int64_t>(p, 72);
    e.mSupportEnd = get<std::int64_t>(p, 80);
    e.sSupportBegin = get<std::int64_t>(p, 88);
    e.sSupportEnd = get<std::int64_t>(p, 96);
    e.kEnergySum = get<double>(p, 104);
    e.rawPowerSum = get<double>(p, 112);
    e.rawPowerDenominator = get<std::uint64_t>(p, 120);
    e.tpMax = get<double>(p, 128);
    e.overCount = get<std::uint64_t>(p, 136);
    e.mEnergyEnd = get<double>(p, 144);
    e.sEnergyEnd = get<double>(p, 152);
    e.maxMEnergy = get<double>(p, 160);
    e.maxSEnergy = get<double>(p, 168);
    e.availability = get<std::uint32_t>(p, 176);
    // The flags sit mid-record but are read last because they alone decide the result.
    return getBool(p, 64, e.mFullSupport) && getBool(p, 65, e.sFullSupport);
}

void writeMappingPayload(std::byte* p, const ProgrammeMappingEvent& e) noexcept {
    std::memset(p, 0, kSlotPayloadBytes);
    put<std::uint64_t>(p, 0, e.epoch);
    // Bytes 12 to 15 after this field stay zero, so that the 8-byte fields resume at 16.
    put<std::int32_t>(p, 8, e.channels);
    put<std::int64_t>(p, 16, e.captureBegin);
    put<std::int64_t>(p, 24, e.captureEnd);
    put<std::int64_t>(p, 32, e.programmeBegin);
    put<std::int64_t>(p, 40, e.programmeEnd);
    putBool(p, 48, e.running);
    putBool(p, 49, e.isHopBoundary);
    putBool(p, 50, e.isResetBoundary);
    put<std::uint64_t>(p, 56, e.hopSequence);
    put<std::uint32_t>(p, 64, e.availability);
}

// Succeeds only if all three flag bytes hold 0 or 1; the numeric fields are filled either way.
bool readMappingPayload(const std::byte* p, ProgrammeMappingEvent& e) noexcept {
    e.epoch = get<std::uint64_t>(p, 0);
    e.channels = get<std::int32_t>(p, 8);
    e.captureBegin = get<std::int64_t>(p, 16);
    e.captureEnd = get<std::int64_t>(p, 24);
    e.programmeBegin = get<std::int64_t>(p, 32);
    e.programmeEnd = get<std::int64_t>(p, 40);
    e.hopSequence = get<std::uint64_t>(p, 56);
    e.availability = get<std::uint32_t>(p, 64);
    return getBool(p, 48, e.running) && getBool(p, 49, e.isHopBoundary) && getBool(p, 50, e.isResetBoundary);
}

// The ordinals and drop counts fill bytes 0 to 31, and the two endpoints share one helper with
// different offset tables.
void writeLossPayload(std::byte* p, const LossDescriptor& d) noexcept {
    std::memset(p, 0, kSlotPayloadBytes);
    put<std::uint64_t>(p, 0, d.firstDroppedOrdinal);
    put<std::uint64_t>(p, 8, d.lastDroppedOrdinal);
    put<std::uint64_t>(p, 16, d.hopDropped);
    put<std::uint64_t>(p, 24, d.mappingDropped);
    putEndpoint(p, kFirstEndpoint, d.firstEndpoint);
    putEndpoint(p, kLastEndpoint, d.lastEndpoint);
    putBool(p, 164, d.spansEpoch);
    putBool(p, 165, d.containsResetBoundary);
}

bool readLossPayload(const std::byte* p, LossDescriptor& d) noexcept {
    d.firstDroppedOrdinal = get<std::uint64_t>(p, 0);
    d.lastDroppedOrdinal = get<std::uint64_t>(p, 8);
    d.hopDropped = get<std::uint64_t>(p, 16);
    d.mappingDropped = get<std::uint64_t>(p, 24);
    // The chain stops at the first refusal, so a bad flag in the first endpoint leaves the last
    // endpoint unread.
    return getEndpoint(p, kFirstEndpoint, d.firstEndpoint) && getEndpoint(p, kLastEndpoint, d.lastEndpoint) &&
           getBool(p, 164, d.spansEpoch) && getBool(p, 165, d.containsResetBoundary);
}

// The slot's sequence comes from the argument while the payload stores event.sequence. Nothing
// compares the two, so the caller must pass matching values.
Slot makeHopSlot(std::uint64_t sequence, const ProgrammeHopEvent& event) noexcept {
    Slot s;
    s.sequence = sequence;
    s.kind = kSlotKindData;
    s.type = kSlotTypeHop;
    writeHopPayload(s.payload, event);
    return s;
}

// The payload holds only the event's hopSequence, so the argument is the sole source of the slot's
// own sequence.
Slot makeMappingSlot(std::uint64_t sequence, const ProgrammeMappingEvent& event) noexcept {
    Slot s;
    s.sequence = sequence;
    s.kind = kSlotKindData;
    s.type = kSlotTypeMapping;
    writeMappingPayload(s.payload, event);
    return s;
}

Slot makeLossSlot(const LossDescriptor& loss) noexcept {
    Slot s;
    // A loss of ordinals 5 through 9 gets sequence 9; the 5 can still be read from payload offset
    // 0.
    s.sequence = loss.lastDroppedOrdinal;
    s.kind = kSlotKindLoss;
    s.type = kSlotTypeLoss;
    writeLossPayload(s.payload, loss);
    return s;
}

} // namespace kirvo
