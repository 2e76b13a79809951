#pragma once

// Opens the Avx2 target region of a per-path kernel unit: code after this include (the
// kernels' headers and the unit's entries) is compiled for "avx2,fma"; the unit closes the region
// with `#pragma GCC pop_options`. Include every other header first.

#include <immintrin.h>

namespace kirvo::simd {
namespace {

// What the region gives the kernels (the compiler does not define the instruction-set macros
// inside a target region).
struct Target {
    static constexpr bool fusedMultiplyAdd = true;
    static constexpr int doubles = 4; // doubles in the widest register
};

} // namespace
} // namespace kirvo::simd

#pragma GCC push_options
#pragma GCC target("avx2,fma")
