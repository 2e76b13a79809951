#pragma once

// The analysis packet: the one PCM wire format of the system.
//
// Layout (little-endian, packed, no padding): a 67-byte header
//   0 magic "KRAV" | 4 u16 version (1 float32, 2 packed 24-bit) | 6 u16 headerLength (67)
//   8 u32 totalLength | 12 u16 channels | 14 i32 requestedFrames | 18 i32 actualFrames
//   22 f64 sampleRateHz | 30 u32 generation | 34 i64 sampleStart | 42 i64 sampleEnd
//   50 u32 continuityEpoch | 54 i64 totalDroppedFrames | 62 u8 ready | 63 u32 labelsLength
// then the label block (per channel a length byte 1..32 and the label bytes), one
// availability byte per channel (0 or 1), and the samples, planar: version 1 as
// 32-bit floats, version 2 as 3-byte two's complement of sample * 8,388,608.
//
// The timing of a snapshot (host mapping, transport, runs) never travels inside a
// packet; see RerovevTransportRuns and RerovevClockRuns for what travels beside it.
//
// Every function here is pure: no state, no locks, nothing thrown.

#include "limits/CoreLimits.h"
#include "wire/AnalysisSnapshot.h"
#include "wire/RerovevAnalysisPacket.h"
#include "wire/RerovevClockRuns.h"
#include "wire/RerovevTransportRuns.h"
#include "wire/RerovevTransportSync.h"

#include <cstddef>
#include <cstdint>

namespace kirvo {

class AnalysisWire {
public:
    static constexpr std::uint8_t kMagic[4] = {'K', 'R', 'A', 'V'};
    static constexpr int kHeaderBytes = 67;
    static constexpr std::uint16_t kVersionFloat32 = 1;
    static constexpr std::uint16_t kVersionPacked24 = 2;
    static constexpr int kMaxChannels = limits::kMaxChannels;
    static constexpr int kMaxFrames = 32768;
    static constexpr double kPacked24Scale = 8388608.0; // 2^23

    // Header field offsets.
    static constexpr int kOffsetVersion = 4;
    static constexpr int kOffsetHeaderLength = 6;
    static constexpr int kOffsetTotalLength = 8;
    static constexpr int kOffsetChannels = 12;
    static constexpr int kOffsetRequestedFrames = 14;
    static constexpr int kOffsetActualFrames = 18;
    static constexpr int kOffsetSampleRate = 22;
    static constexpr int kOffsetGeneration = 30;
    static constexpr int kOffsetSampleStart = 34;
    static constexpr int kOffsetSampleEnd = 42;
    static constexpr int kOffsetContinuityEpoch = 50;
    static constexpr int kOffsetTotalDropped = 54;
    static constexpr int kOffsetReady = 62;
    static constexpr int kOffsetLabelsLength = 63;

    // The 67 header bytes as raw fields (no validation beyond the size).
    struct Header {
        std::uint8_t magic[4] = {};
        std::uint16_t version = 0;
        std::uint16_t headerLength = 0;
        std::uint32_t totalLength = 0;
        std::uint16_t channels = 0;
        std::int32_t requestedFrames = 0;
        std::int32_t actualFrames = 0;
        double sampleRateHz = 0.0;
        std::uint32_t generation = 0;
        std::int64_t sampleStart = 0;
        std::int64_t sampleEnd = 0;
        std::uint32_t continuityEpoch = 0;
        std::int64_t totalDroppedFrames = 0;
        std::uint8_t ready = 0;
        std::uint32_t labelsLength = 0;
    };

    // Reasons a packet is refused by decodePacket; Ok is success.
    enum class DecodeStatus {
        Ok,
        Short,             // fewer than 67 bytes, or no bytes
        Magic,             // not "KRAV"
        Version,           // not 1 (or 2 when allowed)
        HeaderLength,      // not 67
        TotalLength,       // totalLength differs from the size
        ChannelsBounds,    // channels outside 1..32
        RequestedBounds,   // requestedFrames outside 0..32,768
        ActualBounds,      // actualFrames outside 0..32,768 or above requestedFrames
        SampleRateBounds,  // rate not finite or outside 8,000..192,000
        MetaNegative,      // totalDroppedFrames negative
        SampleEndShape,    // sampleEnd != sampleStart + actualFrames
        ReadyValue,        // ready byte not 0 or 1
        ReadyInconsistent, // ready disagrees with actual versus requested frames
        LabelsLengthShape, // label block runs past the packet or is not used exactly
        LabelLenBounds,    // a label length outside 1..32 or running off the block
        LabelUtf8,         // a label is not valid UTF-8
        LabelCharacter,    // a label holds a comma, a control character or DEL
        LabelDuplicate,    // a label repeats an earlier one
        AvailabilityShape, // fewer bytes than channels for availability
        AvailabilityValue, // an availability byte other than 0 or 1
        SampleTruncated,   // the sample bytes are not exactly channels x frames x width
        SampleNonFinite,   // a version-1 sample is NaN or infinite
        Allocation,        // the snapshot's lists could not be allocated
    };

    // Size of the packet encodePacket would write, or 0 when the snapshot is not encodable.
    static int packetSize(const AnalysisSnapshot& snapshot, bool pcm24) noexcept;

    // Writes one packet of the snapshot into buffer. Returns the packet size (> 0);
    // 0 when the snapshot is not encodable, buffer is null or capacity negative;
    // minus the needed size when capacity is too small. Nothing is written unless
    // the result is positive. pcm24 selects version 2 (the caller decides; see
    // exactlyPacked24); version 2 neither checks nor clamps: each sample * 2^23 is
    // truncated towards zero and its low 24 bits are written (a non-finite sample
    // writes 0).
    //
    // Encodable: channels 1..32; actualFrames 1..32,768; sampleEnd - sampleStart ==
    // actualFrames; exactly channels labels of 1..32 bytes, channels availability
    // bytes and channels * actualFrames samples; a finite rate of 8,000..192,000 Hz;
    // and not ready with fewer actual than requested frames.
    static int encodePacket(const AnalysisSnapshot& snapshot, std::uint8_t* buffer, int capacity,
                            bool pcm24) noexcept;

    // True when every sample survives version 2 unchanged: x = s * 2^23 (in 64-bit
    // float) is an integer in [-8,388,608, 8,388,607] and not a negative zero.
    // False for any non-finite sample.
    static bool exactlyPacked24(const float* samples, std::size_t count) noexcept;

    // Reads the raw header fields. False (header untouched) when bytes is null or
    // size is below 67.
    static bool readHeader(const std::uint8_t* bytes, std::size_t size, Header& header) noexcept;

    // Strict general reader for packets written by encodePacket (reads, page feeds).
    // On Ok the snapshot is replaced: counters, labels, availability and samples
    // from the packet; discontinuity, hostMapped and every timing list cleared.
    // On any other status the snapshot is unchanged. Checks, first failure wins, in
    // the order of DecodeStatus; labels must be valid UTF-8 without comma, control
    // characters or DEL, and unique. Version 2 is refused unless allowPacked24.
    static DecodeStatus decodePacket(const std::uint8_t* bytes, std::size_t size, bool allowPacked24,
                                     AnalysisSnapshot& snapshot) noexcept;

    // A short lowerCamelCase word for a status ("ok", "short", "magic", ...).
    static const char* statusWord(DecodeStatus status) noexcept;
};

} // namespace kirvo
