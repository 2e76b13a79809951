#pragma once

// The "snapshot-endpoints" and "archived-endpoints" kinds: a page of 100 ms endpoint rows of an
// immutable copy (the held live snapshot, or one archived generation), answered at once.

#include "json/JsonValue.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "programme/ProgrammeQuery.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace kirvo {

/// The identity of one archived generation as the page names it.
struct ProgrammeArchivedEndpointsKey {
    std::string sourceId;
    std::uint64_t generation = 0;
    std::uint64_t revision = 0;
    std::uint64_t selectionRevision = 0;
};

JsonValue snapshotEndpointsWire(std::string_view requestId, const plugin::ProgrammeLiveSnapshotKey& key,
                                std::uint64_t offset, std::uint64_t limit, const ProgrammeQuery::EndpointPage& page,
                                const ProgrammeQuery::EndpointBasis& basis);
JsonValue archivedEndpointsWire(std::string_view requestId, const ProgrammeArchivedEndpointsKey& key,
                                std::uint64_t offset, std::uint64_t limit, const ProgrammeQuery::EndpointPage& page,
                                const ProgrammeQuery::EndpointBasis& basis);

/// The whole answer, with the processor mutex held; null when memory runs out.
JsonValue programmeSnapshotEndpointsReply(const JsonValue& request,
                                          const plugin::ProgrammeLifecycle& programme) noexcept;
JsonValue programmeArchivedEndpointsReply(const JsonValue& request,
                                          const plugin::ProgrammeLifecycle& programme) noexcept;

} // namespace kirvo
