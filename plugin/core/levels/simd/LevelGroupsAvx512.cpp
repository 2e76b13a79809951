// The level bank's channel groups built for the Avx512 path (see LevelGroupKernel.h).

#include "levels/LevelKernel.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/TargetAvx512.h"

#include "levels/LevelGroupKernel.h"

namespace kirvo {

void runLevelGroupAvx512(int lanes, int first, const LevelBlock& block, const LevelGroup& group) noexcept {
    levelGroupOfWidth<8>(lanes, first, block, group);
}

} // namespace kirvo

#pragma GCC pop_options
