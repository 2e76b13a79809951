#pragma once

// The row and basis objects of every endpoint reply.

#include "json/JsonValue.h"
#include "programme/ProgrammeQuery.h"

namespace kirvo {

/// 19 keys; a value whose flag is false or which is not finite is null, its key kept.
JsonValue programmeWireEndpointRow(const ProgrammeQuery::EndpointPoint& point);
/// 26 keys; validity flags do not suppress the stored numbers.
JsonValue programmeWireEndpointBasis(const ProgrammeQuery::EndpointBasis& basis);

} // namespace kirvo
