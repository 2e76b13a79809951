#pragma once

#include "logic/programme/ProgrammeLifecycle.h"
#include "logic/replies/LiveSnapshotWire.h"

namespace kirvo::plugin {

/// What the "live-snapshot" reply shows of an installed copy: its key, the copy and its description.
ProgrammeLiveSnapshotRecord liveSnapshotRecord(const ProgrammeLiveSnapshotKey& key,
                                               const owner::StoppedProgrammeSegment& segment,
                                               const ProgrammeArchiveInfo& info) noexcept;

} // namespace kirvo::plugin
