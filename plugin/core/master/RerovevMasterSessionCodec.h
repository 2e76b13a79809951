#pragma once
// The stored image of a master checkpoint (magic "KMCSES01"): the room's master programme frozen
// for the recovery file, the session export and the checkpoint upload. Every image ever written
// stays readable: the decoder accepts versions 1 to 7 and fills the defaults of the sections an
// older version lacks; the encoder always writes version 7.

#include "master/RerovevMasterProgrammeRecords.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo {

class RerovevMasterSessionCodec {
public:
    using Checkpoint = RerovevMasterProgrammeRecords::Checkpoint;

    static constexpr std::uint32_t kVersion = 7;           ///< written by encode
    static constexpr std::uint32_t kOldestVersion = 1;
    static constexpr std::uint64_t kImageLimit = 0x20000000;     ///< largest image accepted, header included
    static constexpr std::uint64_t kPayloadLimit = 0x1fffffe8;   ///< largest payload written
    static constexpr std::uint64_t kMaxTailBytes = 0xFFFFFFFFull;

    /// Encode results.
    enum EncodeResult : int {
        kEncodeOk = 0,
        kEncodeInvalid = 1,     ///< validCheckpoint refused the checkpoint, or it holds a value no
                                ///< image may carry (a span boundary code above 9, a held boundary
                                ///< row of a kind other than 1 or 2)
        kEncodeTooLarge = 2,    ///< payload or image above its limit, tail above 4 GiB − 1, length error
        kEncodeAllocation = 3,
        kEncodeOther = 4,
    };

    /// Decode results.
    enum DecodeResult : int {
        kDecodeOk = 0,
        kDecodeMissing = 1,     ///< null data, fewer than 24 bytes or a wrong magic
        kDecodeTooLarge = 2,    ///< more than kImageLimit bytes (checked before the magic), length error
        kDecodeAllocation = 3,
        kDecodeMalformed = 4,   ///< length or CRC mismatch, malformed content, unread bytes, or a
                                ///< decoded checkpoint that validCheckpoint refuses
        kDecodeVersion = 5,     ///< version outside 1..7
    };

    /// Writes the version-7 image of `checkpoint`. Each archived segment's rows are written from
    /// its `…Trimmed` index on. Only on kEncodeOk is `out` replaced by the image (its previous
    /// contents released); otherwise it is untouched. Never throws.
    static int encode(const Checkpoint& checkpoint, std::vector<std::uint8_t>& out) noexcept;

    /// Parses an image of versions 1..7. Sections the image's version lacks take their defaults: no
    /// spans and transportIncomplete false (version 1); no timeline (1, 2); an empty tail (1..3);
    /// coordinate flags false / true / false, values 0, healClockEdited false, no heal window (1..4);
    /// nativeClock false (5); the sample end unknown (1..6). Fields no image stores (`paused`, the
    /// evidence's contiguity state) are zero, and every `…Trimmed` is 0. Only on kDecodeOk is `out`
    /// replaced (move-assigned); otherwise it is untouched. Allocation is bounded by the image size.
    /// Never throws.
    static int decode(const std::uint8_t* data, std::size_t length, Checkpoint& out) noexcept;
};

} // namespace kirvo
