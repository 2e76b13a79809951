#pragma once
// Stored programme segments ("KMPRG001"): a stopped or copied programme with its ingester rows,
// selection, transport spans, pending loss, fault block and optional clock history, as one
// self-contained image. Images of every earlier format version stay readable.

#include "owner/StoppedProgrammeSegment.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kirvo {

class ProgrammeSessionCodec {
public:
    /// Result codes of encode and encodeLive.
    enum EncodeResult : int {
        kEncodeOk = 0,
        kEncodeInvalid = 1,     ///< the segment breaks a rule of the stored format
        kEncodeTooLarge = 2,    ///< payload above kMaxPayload (or a length error)
        kEncodeAllocation = 3,
        kEncodeOther = 6,
    };
    /// Result codes of decode.
    enum DecodeResult : int {
        kDecodeOk = 0,
        kDecodeTooLarge = 2,    ///< image above kImageLimit (checked before the magic)
        kDecodeAllocation = 3,
        kDecodeBadImage = 4,    ///< null, shorter than 24 bytes, or wrong magic
        kDecodeBadVersion = 5,  ///< version outside 1..14
        kDecodeContent = 6,     ///< length, CRC or content
    };

    static constexpr std::uint32_t kVersionWithoutClock = 3;
    static constexpr std::uint32_t kVersionWithClock = 14;
    static constexpr std::uint64_t kImageLimit = 0x30000000;
    static constexpr std::uint64_t kMaxPayload = 0x2fffffe8;

    /// Writes `segment` as an image: version 14 with its clock history, else version 3. On 0 `out`
    /// holds exactly the image (its previous contents released); on any other result `out` is
    /// untouched. The segment must not change meanwhile.
    static int encode(const owner::StoppedProgrammeSegment& segment, std::vector<std::uint8_t>& out) noexcept;

    /// Reads an image into a new segment. On 0 `out` owns it (its previous segment released); on
    /// any other result `out` is untouched. Every read is bounded, every count is compared with the
    /// bytes left before anything is allocated for it, and every payload byte must be consumed.
    static int decode(const std::uint8_t* data, std::size_t length,
                      std::unique_ptr<owner::StoppedProgrammeSegment>& out) noexcept;

    /// Writes a compacted copy of a live ingester as a version-3 segment (live prefix, no journal,
    /// no clock history). Codes as encode.
    static int encodeLive(const ProgrammeIngester& ingester, std::vector<std::uint8_t>& out) noexcept;
};

}  // namespace kirvo
