// The meter core's channel groups built for the Sse4 path (see ChannelGroupKernel.h).

#include "meter/ChannelGroups.h"
#include "meter/MeterCoreConstants.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "simd/TargetSse4.h"

#include "meter/ChannelGroupKernel.h"

namespace kirvo {

void runChannelGroupSse4(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                         const ChannelKernelOutputs& out) noexcept {
    runGroupOfWidth<2>(lanes, firstChannel, in, states, out);
}

float fusedMultiplyAddSse4(float a, float b, float c) noexcept {
    using F = simd::Lanes<2>::F;
    return simd::fusedLanes<2>(F{a, a}, F{b, b}, F{c, c})[0];
}

} // namespace kirvo

#pragma GCC pop_options
