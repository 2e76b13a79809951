/*
 * Defines the fixed words that programme replies put in "status" and "scope", in one namespace for
 * each. Reply builders pass these constants instead of literals, so one spelling serves them all.
 * The views point to string literals and stay valid for the whole run, and inline constexpr gives
 * every including file the same object.
 */
#pragma once

// The words of programme replies, spelled as the page checks them.

#include <string_view>

namespace kirvo::programme_status {

inline constexpr std::string_view kOk = "ok";
// In the endpoints page this covers a malformed number, an empty sourceId, a zero key number or
// pin and a limit out of range, but also a worker result of the wrong kind.
inline constexpr std::string_view kBadArgument = "bad-argument";
inline constexpr std::string_view kBusy = "busy";
inline constexpr std::string_view kNotRunning = "not-running";
// A general word, distinct from kStaleClockEpoch and kStaleClockCut below; compare whole words,
// since a prefix test would confuse them. The same holds for kEmpty and kEmptyClock.
inline constexpr std::string_view kStale = "stale";
// Refusals with this word are built when memory is already short, so even the reply can fail and
// turn into a null value.
inline constexpr std::string_view kAllocationFailed = "allocation-failed";
inline constexpr std::string_view kNotFound = "not-found";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kFaulted = "faulted";
inline constexpr std::string_view kTimeout = "timeout";
// The endpoints publisher tests for this before kClosed, so a result that shows both is reported
// as a changed basis.
inline constexpr std::string_view kBasisChanged = "basis-changed";
inline constexpr std::string_view kPageStatus = "page-status";
inline constexpr std::string_view kEmpty = "empty";
inline constexpr std::string_view kClockUnavailable = "clock-unavailable";
inline constexpr std::string_view kStaleClockEpoch = "stale-clock-epoch";
inline constexpr std::string_view kUnattestedClock = "unattested-clock";
inline constexpr std::string_view kFutureCut = "future-cut";
inline constexpr std::string_view kStaleClockCut = "stale-clock-cut";
inline constexpr std::string_view kCounterOverflow = "counter-overflow";
inline constexpr std::string_view kNoEditedClock = "no-edited-clock";
inline constexpr std::string_view kEditedClockAvailable = "edited-clock-available";
inline constexpr std::string_view kEmptyClock = "empty-clock";
inline constexpr std::string_view kIncompleteClock = "incomplete-clock";
inline constexpr std::string_view kInvalidClockHistory = "invalid-clock-history";
/// Words of the dispatcher and its pending requests ("error": a kind ran out of memory).
inline constexpr std::string_view kError = "error";
inline constexpr std::string_view kQueryStatus = "query-status";
inline constexpr std::string_view kRefused = "refused";
// MutationWire.cpp has its own constant with the same text, so changing this one does not change
// the words made there.
inline constexpr std::string_view kUnknown = "unknown";

// Lists the words from kOk to kInvalidClockHistory in order of declaration. kError, kQueryStatus,
// kRefused and kUnknown are not in it, so code that walks this array does not see them. Nothing
// ties the array to the constants: a new word has to be added here by hand.
inline constexpr std::string_view kAll[] = {kOk,
                                            kBadArgument,
                                            kBusy,
                                            kNotRunning,
                                            kStale,
                                            kAllocationFailed,
                                            kNotFound,
                                            kCancelled,
                                            kClosed,
                                            kFaulted,
                                            kTimeout,
                                            kBasisChanged,
                                            kPageStatus,
                                            kEmpty,
                                            kClockUnavailable,
                                            kStaleClockEpoch,
                                            kUnattestedClock,
                                            kFutureCut,
                                            kStaleClockCut,
                                            kCounterOverflow,
                                            kNoEditedClock,
                                            kEditedClockAvailable,
                                            kEmptyClock,
                                            kIncompleteClock,
                                            kInvalidClockHistory};

} // namespace kirvo::programme_status

namespace kirvo::programme_scope {

// The scope that liveSnapshotOpenWire sends with every "live-snapshot" reply.
inline constexpr std::string_view kLivePrefix = "live-prefix";
inline constexpr std::string_view kTransportCandidates = "transport-candidates";
inline constexpr std::string_view kEditedClockStream = "edited-clock-stream";
inline constexpr std::string_view kSourceCandidates = "source-candidates";
// The computed history and the plain RMS each have a current and an archived word, and replies
// must not swap them: only the scope word states which one is meant.
inline constexpr std::string_view kCurrentComputedMsHistory = "current-computed-ms-history";
inline constexpr std::string_view kCurrentPlainRms = "current-plain-rms";
inline constexpr std::string_view kArchivedClockStream = "archived-clock-stream";
inline constexpr std::string_view kArchivedComputedMsHistory = "archived-computed-ms-history";
inline constexpr std::string_view kArchivedPlainRms = "archived-plain-rms";
// A scope value with a hyphen, not to be confused with the "liveGeneration" key that carries a
// number.
inline constexpr std::string_view kLiveGeneration = "live-generation";

} // namespace kirvo::programme_scope
