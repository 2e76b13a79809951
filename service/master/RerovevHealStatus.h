#pragma once

namespace kirvo::heal_status {

// The status words of the master programme's heal members, as heal clients read them. The words a
// heal shares with the heal planner are spelt as its programmeHealPlanStatusToString spells them.
inline constexpr const char* kOk = "Ok";
inline constexpr const char* kStaleIdentity = "StaleIdentity";
inline constexpr const char* kNoHistory = "NoHistory";
inline constexpr const char* kTransportIncomplete = "TransportIncomplete";
inline constexpr const char* kMissingClock = "MissingClock";
inline constexpr const char* kUnsupportedRate = "UnsupportedRate";
inline constexpr const char* kInvalidWindow = "InvalidWindow";
inline constexpr const char* kChangedFormat = "ChangedFormat";
inline constexpr const char* kClockUnavailable = "ClockUnavailable";
inline constexpr const char* kNoOverlap = "NoOverlap";
inline constexpr const char* kArchiveUnavailable = "ArchiveUnavailable";
inline constexpr const char* kAllocationFailed = "AllocationFailed";
inline constexpr const char* kPageReadFailed = "PageReadFailed";
inline constexpr const char* kRevisionExhausted = "RevisionExhausted";

} // namespace kirvo::heal_status
