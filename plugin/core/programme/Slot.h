#pragma once

#include "meter/ProgrammeEvents.h"
#include "programme/LossDescriptor.h"

#include <cstddef>
#include <cstdint>

namespace kirvo {

/// Byte sizes of the slot and of the records its payload holds. They are part of the stored fault
/// block of a segment, so they are fixed here rather than taken from the C++ types.
inline constexpr std::size_t kSlotBytes = 200;
inline constexpr std::size_t kSlotAlignment = 8;
inline constexpr std::size_t kSlotPayloadOffset = 16;
inline constexpr std::size_t kSlotPayloadBytes = 184;
inline constexpr std::size_t kHopEventBytes = 184;
inline constexpr std::size_t kMappingEventBytes = 72;
inline constexpr std::size_t kLossDescriptorBytes = 168;

/// Slot kinds and data types.
inline constexpr std::uint8_t kSlotKindData = 0;
inline constexpr std::uint8_t kSlotKindLoss = 1;
inline constexpr std::uint8_t kSlotTypeLoss = 0;
inline constexpr std::uint8_t kSlotTypeHop = 1;
inline constexpr std::uint8_t kSlotTypeMapping = 2;

/// Sequence numbers at or above this are never issued nor accepted.
inline constexpr std::uint64_t kSequenceLimit = ~std::uint64_t{0} - 65535u;  // 2^64 − 65,536

/// One observer-queue entry and the unit ProgrammeIngester::consume accepts.
/// The payload holds one record in its little-endian in-memory layout at fixed offsets
/// (hop event 184 bytes, mapping event 72, loss descriptor 168); bytes past the record are unused.
/// A data slot's `sequence` is the event's sequence number; a loss slot's is the descriptor's
/// lastDroppedOrdinal.
struct Slot {
    std::uint64_t sequence = 0;
    std::uint8_t kind = 0;              ///< 0 data, 1 loss
    std::uint8_t type = 0;              ///< data: 1 hop, 2 mapping; loss: 0
    std::uint8_t unused[6] = {};
    alignas(8) std::byte payload[kSlotPayloadBytes] = {};
};
static_assert(sizeof(Slot) == kSlotBytes && alignof(Slot) == kSlotAlignment, "slot layout");

/// Writers clear the whole payload first, then write each field at its offset.
void writeHopPayload(std::byte* payload, const ProgrammeHopEvent& event) noexcept;
void writeMappingPayload(std::byte* payload, const ProgrammeMappingEvent& event) noexcept;
void writeLossPayload(std::byte* payload, const LossDescriptor& loss) noexcept;

/// Readers return false (and leave `out` unspecified) when a bool byte holds anything but 0 or 1.
bool readHopPayload(const std::byte* payload, ProgrammeHopEvent& out) noexcept;
bool readMappingPayload(const std::byte* payload, ProgrammeMappingEvent& out) noexcept;
bool readLossPayload(const std::byte* payload, LossDescriptor& out) noexcept;

/// Convenience builders (tests, the room authority's direct feed).
Slot makeHopSlot(std::uint64_t sequence, const ProgrammeHopEvent& event) noexcept;
Slot makeMappingSlot(std::uint64_t sequence, const ProgrammeMappingEvent& event) noexcept;
/// A loss slot carries the descriptor's lastDroppedOrdinal as its sequence.
Slot makeLossSlot(const LossDescriptor& loss) noexcept;

} // namespace kirvo
