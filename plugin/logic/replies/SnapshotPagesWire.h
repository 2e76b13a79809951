#pragma once

// The "snapshot-overview" and "snapshot-transport" replies: one page of the held live snapshot.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "programme/ProgrammeQuery.h"
#include "programme/ProgrammeTransportTypes.h"

#include <span>
#include <string_view>

namespace kirvo {

/// A row of a per-second overview page; the same row the archived overview shows.
JsonValue overviewRowWire(const ProgrammeQuery::TimelinePoint& point);
/// A transport span row; the same row the archived transport page shows.
JsonValue transportRowWire(const ProgrammeTransportSpan& span);

/// The page's status must be 0 or 1 (the caller refuses any other before building).
JsonValue liveSnapshotOverviewWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                   const ProgrammeQuery::TimelinePage& page);
JsonValue liveSnapshotTransportWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                    std::span<const ProgrammeTransportSpan> spans);

} // namespace kirvo
