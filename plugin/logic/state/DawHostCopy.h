#pragma once
// The running programme's copy for a project save: the owner's host snapshot slot, asked and polled
// every millisecond within a deadline, and whether the copy lost nothing.

#include "owner/ProgrammeOwner.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace kirvo::plugin::state {

/// The request id of the save's copy: apart from every id the editor uses.
inline constexpr std::uint64_t kHostSnapshotRequestId = 18446744073709551614ULL; // 2^64 - 2
inline constexpr std::chrono::milliseconds kHostSnapshotRetry{1};
inline constexpr std::chrono::milliseconds kHostSnapshotDeadline{10000};

/// The copy of a running or faulted owner, or null on time-out, refusal or a failed copy.
std::unique_ptr<owner::StoppedProgrammeSegment>
takeHostCopy(owner::ProgrammeOwner& owner, std::chrono::milliseconds deadline = kHostSnapshotDeadline);

/// False when the copy counts dropped rows or carries a pending loss, a fault or a journal loss mark.
bool hostCopyComplete(const owner::StoppedProgrammeSegment& copy) noexcept;

} // namespace kirvo::plugin::state
