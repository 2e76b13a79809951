#pragma once

#include <string_view>

namespace kirvo::heal_status {

// The status words of the master programme's heal members, as heal clients read them. The words a
// heal shares with the heal planner are spelt as its programmeHealPlanStatusToString spells them.
inline constexpr char kOk[] = "Ok";
inline constexpr char kStaleIdentity[] = "StaleIdentity";
inline constexpr char kNoHistory[] = "NoHistory";
inline constexpr char kTransportIncomplete[] = "TransportIncomplete";
inline constexpr char kMissingClock[] = "MissingClock";
inline constexpr char kUnsupportedRate[] = "UnsupportedRate";
inline constexpr char kInvalidWindow[] = "InvalidWindow";
inline constexpr char kChangedFormat[] = "ChangedFormat";
inline constexpr char kClockUnavailable[] = "ClockUnavailable";
inline constexpr char kNoOverlap[] = "NoOverlap";
inline constexpr char kArchiveUnavailable[] = "ArchiveUnavailable";
inline constexpr char kAllocationFailed[] = "AllocationFailed";
inline constexpr char kPageReadFailed[] = "PageReadFailed";
inline constexpr char kRevisionExhausted[] = "RevisionExhausted";

/// Whether a status text says "Ok". Compares the text: a status may come from elsewhere.
inline bool isOk(const char* status) noexcept {
    return status != nullptr && std::string_view(status) == kOk;
}

} // namespace kirvo::heal_status
