#pragma once

#include "meter/ChannelKernel.h"

namespace kirvo {

// Full-width groups of lanes run up to this many at a time.
inline constexpr int kChannelGroupsAtOnce = 3;

// The vector paths' entries: channels [firstChannel, firstChannel + lanes) of the chunk side by
// side. Sse4 takes 2 lanes; Avx2 2 or 4; Avx512 2, 4 or 8; each also two or three groups of its
// widest. Internal to the meter core.
void runChannelGroupSse4(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                         const ChannelKernelOutputs& out) noexcept;
void runChannelGroupAvx2(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                         const ChannelKernelOutputs& out) noexcept;
void runChannelGroupAvx512(int lanes, int firstChannel, const ChunkInput& in, const ChannelStateArrays& states,
                           const ChannelKernelOutputs& out) noexcept;

// The sse4 path's fused multiply-add (a·b + c rounded once to float) on one value, for tests
// against std::fma: that path has no fused instruction and builds the step from doubles.
float fusedMultiplyAddSse4(float a, float b, float c) noexcept;

} // namespace kirvo
