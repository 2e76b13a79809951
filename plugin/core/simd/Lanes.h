#pragma once

// Lane vectors for the kernels that run several channels side by side, one channel per lane.
// Include this only inside the `#pragma GCC target` region of a per-path translation unit,
// after that unit has declared what its region gives in `kirvo::simd::(anonymous)::Target`
// (static constexpr bool fusedMultiplyAdd, int doubles; the compiler does not define the
// instruction-set macros inside such a region). Everything here has internal linkage, so each
// path keeps its own instructions.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <limits>
#include <type_traits>
#include <utility>

namespace kirvo::simd {
namespace {

template <int L>
struct Lanes {
    typedef double D __attribute__((vector_size(8 * L)));
    typedef float F __attribute__((vector_size(4 * L)));
    typedef std::int64_t Bits __attribute__((vector_size(8 * L)));
    typedef std::int32_t FBits __attribute__((vector_size(4 * L)));
};

template <typename V, typename E, std::size_t... K>
inline V splatOf(E e, std::index_sequence<K...>) {
    return V{(static_cast<void>(K), e)...};
}

// Every lane s. Built as one initialiser, which the compiler turns into a broadcast; assigned
// lane by lane, it can come out as a load and a shuffle.
template <typename V, typename S>
inline V splat(S s) {
    using E = std::remove_cvref_t<decltype(std::declval<V>()[0])>;
    return splatOf<V>(static_cast<E>(s), std::make_index_sequence<sizeof(V) / sizeof(E)>());
}

// |x| by clearing the sign bit, as std::fabs does (-0.0 gives +0.0).
template <int L>
inline typename Lanes<L>::D absLanes(typename Lanes<L>::D x) {
    using Bits = typename Lanes<L>::Bits;
    return reinterpret_cast<typename Lanes<L>::D>(reinterpret_cast<Bits>(x) & splat<Bits>(INT64_MAX));
}

template <int L>
inline typename Lanes<L>::F absLanes(typename Lanes<L>::F x) {
    using FBits = typename Lanes<L>::FBits;
    return reinterpret_cast<typename Lanes<L>::F>(reinterpret_cast<FBits>(x) & splat<FBits>(INT32_MAX));
}

// "max(itself, v)" lane by lane: keeps the current value unless v is larger.
template <typename V>
inline V raiseLanes(V current, V v) {
    return v > current ? v : current;
}

// std::max(current, v) lane by lane (the same comparison: current < v).
template <typename V>
inline V maxLanes(V current, V v) {
    return current < v ? v : current;
}

// sum plus each lane in turn, lane 0 first (cross-channel sums keep their channel order). Unrolled,
// so the lanes come out of the register instead of a trip through memory.
template <int L>
inline double addLanes(double sum, typename Lanes<L>::D v) {
#pragma GCC unroll 8
    for (int k = 0; k < L; ++k) sum += v[k];
    return sum;
}

// sums[i] = addLanes<4>(sums[i], v[i]) for i < count, four samples at a time: the lanes of four
// consecutive samples are turned into vectors across samples, so each sample still adds lane 0
// first, then lane 1, and so on, but one vector addition serves four samples.
inline void addLanesAcross(double* sums, const typename Lanes<4>::D* v, int count) {
    using D = typename Lanes<4>::D;
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const D ab02 = __builtin_shufflevector(v[i], v[i + 1], 0, 4, 2, 6);
        const D ab13 = __builtin_shufflevector(v[i], v[i + 1], 1, 5, 3, 7);
        const D cd02 = __builtin_shufflevector(v[i + 2], v[i + 3], 0, 4, 2, 6);
        const D cd13 = __builtin_shufflevector(v[i + 2], v[i + 3], 1, 5, 3, 7);
        D s;
        std::memcpy(&s, sums + i, sizeof s);
        s += __builtin_shufflevector(ab02, cd02, 0, 1, 4, 5);
        s += __builtin_shufflevector(ab13, cd13, 0, 1, 4, 5);
        s += __builtin_shufflevector(ab02, cd02, 2, 3, 6, 7);
        s += __builtin_shufflevector(ab13, cd13, 2, 3, 6, 7);
        std::memcpy(sums + i, &s, sizeof s);
    }
    for (; i < count; ++i) sums[i] = addLanes<4>(sums[i], v[i]);
}

// "max(itself, v[k])" for each lane in turn, lane 0 first.
template <int L>
inline double raiseByLanes(double current, typename Lanes<L>::D v) {
#pragma GCC unroll 8
    for (int k = 0; k < L; ++k) current = v[k] > current ? v[k] : current;
    return current;
}

// An empty step that needs every value of `v` in a register here. Placed after each step of
// several independent chains of dependent sums, it keeps the compiler from emitting each chain's
// steps in a row: the processor then has every chain's next step at hand instead of waiting on
// one chain's latency after another. It changes no value.
template <typename V, std::size_t N, std::size_t M>
inline void keepInRegisters(V (&v)[N][M]) {
#pragma GCC unroll 8
    for (std::size_t a = 0; a < N; ++a) {
#pragma GCC unroll 8
        for (std::size_t b = 0; b < M; ++b) __asm__("" : "+x"(v[a][b]));
    }
}

// Whether any lane of a comparison result is true: one move of the sign bits, never a trip of
// the mask through memory.
template <int L>
inline bool anyLane(typename Lanes<L>::Bits mask) {
    if constexpr (L == 2) {
        return _mm_movemask_pd(reinterpret_cast<__m128d>(mask)) != 0;
    } else if constexpr (L == 4) {
        return _mm256_movemask_pd(reinterpret_cast<__m256d>(mask)) != 0;
    } else {
        static_assert(L == 8);
        const typename Lanes<4>::Bits low = __builtin_shufflevector(mask, mask, 0, 1, 2, 3);
        const typename Lanes<4>::Bits high = __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
        return anyLane<4>(low | high);
    }
}

// out[i][k] = in[k][i]: four vectors of four floats transposed, its own inverse.
inline void transposeFour(const typename Lanes<4>::F* in, typename Lanes<4>::F* out) {
    using F4 = typename Lanes<4>::F;
    const F4 ab01 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
    const F4 cd01 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
    const F4 ab23 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
    const F4 cd23 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
    out[0] = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    out[1] = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    out[2] = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    out[3] = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

// staged[i][k] = from[k][at + i] for i < 4: four samples of L channels lane by lane, through
// registers (a vector stored lane by lane and loaded at once stalls the load).
template <int L>
inline void stageFour(const float* const* from, int at, typename Lanes<L>::F* staged) {
    using F4 = typename Lanes<4>::F;
    if constexpr (L == 2 || L == 4) {
        F4 r[L];
#pragma GCC unroll 4
        for (int k = 0; k < L; ++k) std::memcpy(&r[k], from[k] + at, sizeof(F4));
        if constexpr (L == 2) {
            const F4 low = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
            const F4 high = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
            std::memcpy(staged, &low, sizeof low);
            std::memcpy(staged + 2, &high, sizeof high);
        } else {
            transposeFour(r, staged);
        }
    } else {
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < L; ++k) staged[i][k] = from[k][at + i];
    }
}

// staged[i][k] = from[k][i] for i < count: L channels' samples lane by lane.
template <int L>
inline void stageLanes(const float* const* from, int count, typename Lanes<L>::F* staged) {
    int i = 0;
    if constexpr (L == 2 || L == 4) {
        for (; i + 4 <= count; i += 4) stageFour<L>(from, i, staged + i);
    }
    for (; i < count; ++i) {
        for (int k = 0; k < L; ++k) staged[i][k] = from[k][i];
    }
}

// to[k][at + i] = staged[i][k] for i < 4: four samples of L channels back to each channel's own
// line, the inverse of stageFour.
template <int L>
inline void unstageFour(const typename Lanes<L>::F* staged, float* const* to, int at) {
    using F4 = typename Lanes<4>::F;
    if constexpr (L == 4) {
        F4 r[4];
        transposeFour(staged, r);
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) std::memcpy(to[k] + at, &r[k], sizeof(F4));
    } else if constexpr (L == 2) {
        const F4 ab = __builtin_shufflevector(staged[0], staged[1], 0, 2, 1, 3);
        const F4 cd = __builtin_shufflevector(staged[2], staged[3], 0, 2, 1, 3);
        const F4 r[2] = {__builtin_shufflevector(ab, cd, 0, 1, 4, 5), __builtin_shufflevector(ab, cd, 2, 3, 6, 7)};
        for (int k = 0; k < 2; ++k) std::memcpy(to[k] + at, &r[k], sizeof(F4));
    } else {
        for (int i = 0; i < 4; ++i)
            for (int k = 0; k < L; ++k) to[k][at + i] = staged[i][k];
    }
}

// Whether |x| <= bound in every lane of staged[0 ... count - 1] (a NaN is not).
template <int L>
inline bool allWithin(const typename Lanes<L>::F* staged, int count, float bound) {
    using F = typename Lanes<L>::F;
    using FBits = typename Lanes<L>::FBits;
    const F limit = splat<F>(bound);
    FBits within = splat<FBits>(-1);
    for (int i = 0; i < count; ++i) within &= absLanes<L>(staged[i]) <= limit;
    for (int k = 0; k < L; ++k) {
        if (within[k] == 0) return false;
    }
    return true;
}

// Exact, as every float is a double. Four lanes take the one instruction that widens a whole
// register; the generic conversion goes through memory for its upper half.
template <int L>
inline typename Lanes<L>::D widen(typename Lanes<L>::F x) {
    using D = typename Lanes<L>::D;
    if constexpr (L == 4 && Target::doubles >= 4) {
        return reinterpret_cast<D>(_mm256_cvtps_pd(reinterpret_cast<__m128>(x)));
    } else {
        return __builtin_convertvector(x, D);
    }
}

// a·b + c rounded once to float, lane by lane, as std::fma gives it (the float smoothers are
// specified with fused steps).
template <int L>
inline typename Lanes<L>::F fusedLanes(typename Lanes<L>::F a, typename Lanes<L>::F b, typename Lanes<L>::F c) {
    using F = typename Lanes<L>::F;
    if constexpr (Target::fusedMultiplyAdd) {
        if constexpr (L == 4) return reinterpret_cast<F>(_mm_fmadd_ps(a, b, c));
        if constexpr (L == 8) return reinterpret_cast<F>(_mm256_fmadd_ps(a, b, c));
        F r;
        for (int k = 0; k < L; ++k) r[k] = __builtin_fmaf(a[k], b[k], c[k]);
        return r;
    }
    // Without a fused instruction: a·b is exact in double; the sum is rounded to odd in double
    // (round to nearest, then one unit towards the exact value when that was inexact and the
    // last bit came out even) and then to float, which rounds as one fused step would (53 bits
    // hold the 24 of a float and two more).
    using D = typename Lanes<L>::D;
    using Bits = typename Lanes<L>::Bits;
    const D product = widen<L>(a) * widen<L>(b);
    const D addend = widen<L>(c);
    const D sum = product + addend;
    const D addendPart = sum - product;
    const D error = (product - (sum - addendPart)) + (addend - addendPart);
    const Bits bits = reinterpret_cast<Bits>(sum);
    const Bits adjust = (error != 0.0) & ((bits & 1) == 0) & (absLanes<L>(sum) <= std::numeric_limits<double>::max());
    const Bits towardsError = ((bits ^ reinterpret_cast<Bits>(error)) < 0) ? splat<Bits>(-1) : splat<Bits>(1);
    const D odd = reinterpret_cast<D>(bits + (adjust ? towardsError : splat<Bits>(0)));
    return __builtin_convertvector(odd, F);
}

} // namespace
} // namespace kirvo::simd
