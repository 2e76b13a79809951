// The meter core's channel groups built for the Avx2 path (see ChannelGroupKernel.h).

#include "meter/ChannelGroups.h"
#include "meter/MeterCoreConstants.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/TargetAvx2.h"

#include "meter/ChannelGroupKernel.h"

namespace kirvo {

void runChannelGroupAvx2(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                         const ChannelKernelOutputs& out) noexcept {
    switch (lanes) {
    case 2:
        runGroup<2>(firstChannel, in, states, out);
        return;
    case 4:
        runGroup<4>(firstChannel, in, states, out);
        return;
    default:
        return;
    }
}

} // namespace kirvo

#pragma GCC pop_options
