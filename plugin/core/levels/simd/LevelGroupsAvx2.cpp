// The level bank's channel groups built for the Avx2 path (see LevelGroupKernel.h).

#include "levels/LevelKernel.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/TargetAvx2.h"

#include "levels/LevelGroupKernel.h"

namespace kirvo {

void runLevelGroupAvx2(int lanes, int first, const LevelBlock& block, const LevelGroup& group) noexcept {
    levelGroupOfWidth<4>(lanes, first, block, group);
}

} // namespace kirvo

#pragma GCC pop_options
