// The meter core's channel groups built for the Avx512 path (see ChannelGroupKernel.h).

#include "meter/ChannelGroups.h"
#include "meter/MeterCoreConstants.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/TargetAvx512.h"

#include "meter/ChannelGroupKernel.h"

namespace kirvo {

void runChannelGroupAvx512(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                           const ChannelKernelOutputs& out) noexcept {
    runGroupOfWidth<8>(lanes, firstChannel, in, states, out);
}

} // namespace kirvo

#pragma GCC pop_options
