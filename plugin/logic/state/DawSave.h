#pragma once
// The programme history a saved state carries: the held segments of one source, newest generation
// first within the container's limits, each written as a stored segment image, oldest first.

#include "logic/programme/ProgrammeArchive.h"
#include "logic/state/DawBundle.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kirvo::plugin::state {

struct SavedHistory {
    std::vector<Bytes> images; ///< oldest generation first
    bool complete = true;
    bool dropped = false;
};

/// Collects the held segments of `sourceId` by generation (a later record replaces an earlier one of
/// the same generation; `liveCopy`, when given, is the running programme's copy), checks the chain
/// below `nextGeneration`, selects within 8,192 segments and 86,400.000001 s and encodes them.
/// `complete` and `dropped` enter as the processor's present values and leave lowered or raised by
/// what was found. Throws std::bad_alloc when out of memory.
SavedHistory collectSavedHistory(const ProgrammeArchive& archive, const std::string& sourceId,
                                 const owner::StoppedProgrammeSegment* liveCopy, std::uint64_t nextGeneration,
                                 bool complete, bool dropped);

} // namespace kirvo::plugin::state
