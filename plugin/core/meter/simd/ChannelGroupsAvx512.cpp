// The meter core's channel groups built for the Avx512 path (see ChannelGroupKernel.h).

#include "meter/ChannelGroups.h"
#include "meter/MeterCoreConstants.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <immintrin.h>

namespace kirvo::simd {
namespace {
struct Target {
    static constexpr bool fusedMultiplyAdd = true;
    static constexpr bool wideVectors = true;  // 32-byte registers
};
}  // namespace
}  // namespace kirvo::simd

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

#include "meter/ChannelGroupKernel.h"

namespace kirvo {

void runChannelGroupAvx512(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                         const ChannelKernelOutputs& out) noexcept {
    switch (lanes) {
        case 2: runGroup<2>(firstChannel, in, states, out); return;
        case 4: runGroup<4>(firstChannel, in, states, out); return;
        case 8: runGroup<8>(firstChannel, in, states, out); return;
        default: return;
    }
}

}  // namespace kirvo

#pragma GCC pop_options
