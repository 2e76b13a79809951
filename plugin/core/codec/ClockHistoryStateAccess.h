#pragma once
// The segment codec's access to a clock history's stored state: what it reads to write a segment
// and what it installs into a new history when it reads one back.

#include "clock/ClockHistory.h"

#include <memory>

#include "codec/ClockSection.h"

namespace kirvo::owner {

class ClockHistoryStateAccess {
public:
    /// A view of `history`'s stored state (rows and large blocks are not copied; `history` must
    /// outlive the view and stay unchanged while it is used). The epoch written is the larger of the
    /// stored and the observed epoch; the frontier is read at that epoch (status 1 when none is known).
    static codec::ClockSectionView read(const ClockHistory& history) noexcept;

    /// A new history (no producer, no raw-statistics allocation of its own) holding the section's
    /// state, which is moved out. Throws std::bad_alloc.
    static std::unique_ptr<ClockHistory> install(codec::ClockSectionData&& section);
};

} // namespace kirvo::owner
