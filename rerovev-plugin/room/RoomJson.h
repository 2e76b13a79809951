#pragma once
// The JSON texts of the loopback room server: the source list and the stem group list, without
// white space, texts in the room wire form, sample rates with six decimals (locale-free).

#include <string>
#include <vector>

#include "room/RerovevBroker.h"

namespace kirvo {

/// "[" + one object per source, in the given order + "]".
std::string sourcesJson(const std::vector<RerovevBroker::Source>& sources);

/// "[" + one object per group, in the given order + "]".
std::string groupsJson(const std::vector<RerovevBroker::Group>& groups);

} // namespace kirvo
