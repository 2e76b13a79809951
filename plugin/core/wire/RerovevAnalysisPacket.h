#pragma once

// room-warden's strict reader of uploaded analysis packets ("B" uploads).
// Uploads are version 1 only, 1..16 channels of 1..8,192 ready frames with every
// channel available and every sample finite.

#include "wire/AnalysisSnapshot.h"

#include <cstddef>
#include <cstdint>

namespace kirvo {

class RerovevAnalysisPacket {
public:
    static constexpr int kMaxUploadChannels = 16;
    static constexpr int kMaxUploadFrames = 8192;
    // 16 channels of 8,192 frames with 32-byte labels.
    static constexpr std::size_t kMaxUploadBytes = 524899;

    // True and the snapshot replaced when the bytes are a valid upload; false and the
    // snapshot unchanged otherwise (including allocation failure). On success the
    // snapshot holds the packet's counters, labels (taken as bytes) and samples,
    // requestedFrames == actualFrames, ready true, availability all 1, and
    // discontinuity, hostMapped and every timing list cleared: the caller adds the
    // timing that travelled beside the packet.
    static bool decode(const std::uint8_t* bytes, std::size_t size, AnalysisSnapshot& snapshot) noexcept;
};

} // namespace kirvo
