#pragma once

// Rows of the archive replies that the snapshot pages do not share.

#include "json/JsonValue.h"
#include "programme/IngesterReads.h"
#include "programme/ProgrammeRows.h"
#include "programme/Selection.h"

#include <vector>

namespace kirvo {

/// One stored hop with its window support.
JsonValue archivedHopRowWire(const HopRow& hop, const SupportEligibility& support);
/// Ordinal ranges as [first, end] pairs of decimal texts.
JsonValue rangesWire(const std::vector<OrdinalRange>& ranges);

} // namespace kirvo
