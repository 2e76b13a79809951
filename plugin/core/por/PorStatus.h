#pragma once

// Status codes of the programme-owner flat interface (kirvo_por.h lists their meanings).

#include <cstdint>

namespace kirvo::por {

inline constexpr std::int32_t kEmpty = 1;
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kBadAbi = -1;
inline constexpr std::int32_t kRange = -2;
inline constexpr std::int32_t kNull = -3;
inline constexpr std::int32_t kOom = -4;
inline constexpr std::int32_t kThread = -5;
inline constexpr std::int32_t kAlreadyAttempted = -6;
inline constexpr std::int32_t kAttachFailed = -7;
inline constexpr std::int32_t kNotRunning = -8;
inline constexpr std::int32_t kClosed = -9;
inline constexpr std::int32_t kBufferTooSmall = -10;
inline constexpr std::int32_t kRingFull = -11;
inline constexpr std::int32_t kBadArgument = -13;
inline constexpr std::int32_t kBusy = -16;
inline constexpr std::int32_t kOwnerActive = -17;
inline constexpr std::int32_t kUnsupported = -18;
inline constexpr std::int32_t kFaulted = -19;

/// Static text of a code; "unknown" for codes without one.
const char* statusText(std::int32_t code) noexcept;

} // namespace kirvo::por
