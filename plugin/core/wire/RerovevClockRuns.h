#pragma once

// Clock runs as they travel beside an uploaded packet: records of 33 bytes,
// little-endian, packed, one after the other:
//   0 u64 localStart | 8 u64 localEnd | 16 i64 originSample | 24 f64 seconds | 32 u8 playing

#include "wire/AnalysisSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kirvo {

class RerovevClockRuns {
public:
    static constexpr std::size_t kRecordBytes = 33;
    static constexpr std::size_t kMaxRecords = 8192;
    static constexpr std::size_t kMaxBytes = kRecordBytes * kMaxRecords; // 270,336

    // Replaces snapshot.clockRuns by the records and returns true; an empty input
    // (size 0, bytes may be null) clears them. False and the snapshot unchanged when:
    // the size is not a multiple of 33 or above 270,336; the snapshot's actualFrames
    // is not 1..8,192, its sampleStart negative or its sampleEnd - sampleStart not
    // actualFrames; a record (positions compared as unsigned) starts before the
    // previous record's end (the first before sampleStart), ends at or before its
    // start or after sampleEnd, has originSample after localStart, non-finite
    // seconds, or a playing byte other than 0 or 1.
    static bool decode(const std::uint8_t* bytes, std::size_t size, AnalysisSnapshot& snapshot) noexcept;

    // Writes runs.size() records (33 bytes each) into out. Returns the bytes written,
    // or 0 with nothing written when out is null (and runs non-empty) or capacity is
    // smaller than 33 * runs.size(). Positions are written as their 64-bit two's
    // complement; playing as 0 or 1.
    static std::size_t encode(std::span<const AnalysisClockRun> runs, std::uint8_t* out,
                              std::size_t capacity) noexcept;
};

} // namespace kirvo
