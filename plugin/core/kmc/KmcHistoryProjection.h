#pragma once

// The clock-only programme owner behind a `kmc`: it keeps the 100 ms clock
// history of the metered input on its own worker thread and answers history
// statistics requests. The kmc only submits and polls; it never waits on it.

#include "meter/MeterCore.h"
#include "owner/ProgrammeOwner.h"

#include <memory>
#include <string>
#include <vector>

namespace kirvo::nativecore {

// Destroys a projection the only safe way: a started owner is stopped first so
// that it detaches from its meter core. The meter core must still exist and must
// not process audio meanwhile.
struct ProjectionStopper {
    void operator()(owner::ProgrammeOwner* projection) const noexcept;
};

using HistoryProjectionPtr = std::unique_ptr<owner::ProgrammeOwner, ProjectionStopper>;

// Producer generation of every projection: clock commands name it.
inline constexpr std::uint64_t kProjectionGeneration = 1;

// A started clock projection over `core` (which must not have processed audio yet)
// for the measured channels' labels. Null when the owner refuses the labels or the
// core, or cannot be created or started; nothing stays attached to `core` then.
// `core` must outlive the projection.
HistoryProjectionPtr makeHistoryProjection(MeterCore& core, const std::vector<std::string>& labels) noexcept;

} // namespace kirvo::nativecore
