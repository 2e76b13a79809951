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
    switch (lanes) {
    case 2:
        levelGroup<2>(first, block, group);
        return;
    case 4:
        levelGroup<4>(first, block, group);
        return;
    default:
        return;
    }
}

} // namespace kirvo

#pragma GCC pop_options
