#pragma once

// The limits of the room authority read client, in one place.

#include <cstddef>
#include <string_view>

namespace kirvo::rerovevAuthorityRead {

inline constexpr std::string_view kSharedUidPrefix = "kirvo:connect:shared|";
inline constexpr std::size_t kMaxUidBytes = 151;
inline constexpr std::size_t kMaxRouteIdBytes = 128;
inline constexpr std::size_t kMaxOrdinalDigits = 20;

/// PCM reads: frames per read, and the reply packet's size (at most 16 channels of float32).
inline constexpr int kMaxReadFrames = 16384;
inline constexpr std::size_t kMinPcmBytes = 67;
inline constexpr std::size_t kPcmBytesPerFrame = 64;
inline constexpr std::size_t kPcmHeaderAllowance = 611;

/// JSON bodies of the data commands.
inline constexpr std::size_t kMinJsonBytes = 2;
inline constexpr std::size_t kMaxDistributionBytes = 16384;
inline constexpr std::size_t kMaxTimelineBytes = 1'100'000;

/// First reply lines, newline included.
inline constexpr std::size_t kPcmLineCap = 128;
inline constexpr std::size_t kListLineCap = 65536;
inline constexpr std::size_t kRmsLineCap = 513;
inline constexpr std::size_t kRadarLineCap = 262144;
inline constexpr std::size_t kOtherLineCap = 2048;
/// The master's loudness reply carries its current short-term rows: far above 2048 bytes after a
/// few seconds (room-warden bounds it below this).
inline constexpr std::size_t kMasterLoudnessLineCap = 32768;

/// Socket time-outs per send and per receive.
inline constexpr int kTimeoutMs = 300;
inline constexpr int kHealApplyTimeoutMs = 15000;

/// History page fields.
inline constexpr int kMaxPageLimit = 1024;
inline constexpr int kMaxArchiveIndexLimit = 128;
inline constexpr std::size_t kMaxLimitDigits = 4;
inline constexpr std::size_t kMaxWindowNumberBytes = 32;
inline constexpr double kMaxWindowSeconds = 600.0;

/// The heal's clock text: "base:pulldown:drop:origin:-".
inline constexpr std::size_t kMinClockBytes = 2;
inline constexpr std::size_t kMaxClockBytes = 96;
inline constexpr std::string_view kClockCharacters = "0123456789+-.eE:";

/// Page calls in flight per editor, and worker threads per native function.
inline constexpr int kMaxReadsInFlight = 4;
inline constexpr unsigned kPoolThreads = 2;

} // namespace kirvo::rerovevAuthorityRead
