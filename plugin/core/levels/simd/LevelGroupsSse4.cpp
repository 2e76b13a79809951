// The level bank's channel groups built for the Sse4 path (see LevelGroupKernel.h).

#include "levels/LevelKernel.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/TargetSse4.h"

#include "levels/LevelGroupKernel.h"

namespace kirvo {

void runLevelGroupSse4(int lanes, int first, const LevelBlock& block, const LevelGroup& group) noexcept {
    levelGroupOfWidth<2>(lanes, first, block, group);
}

} // namespace kirvo

#pragma GCC pop_options
