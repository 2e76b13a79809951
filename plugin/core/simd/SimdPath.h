#pragma once

#include <optional>
#include <string_view>

namespace kirvo::simd {

// Code paths of the per-sample kernels of the meter core and the level bank, narrowest first.
// Every path gives bit-identical results: the vector paths run several channels side by side,
// each channel with exactly the operations and order of the scalar path.
enum class Path { scalar, sse4, avx2, avx512 };

inline constexpr Path kAllPaths[] = {Path::scalar, Path::sse4, Path::avx2, Path::avx512};

// "scalar", "sse4", "avx2" or "avx512".
const char* pathName(Path path) noexcept;

// The path a name gives (the names above); nullopt for any other text.
std::optional<Path> parsePath(std::string_view name) noexcept;

// Whether this build carries the path and this processor (and its operating system) runs it.
// Sanitizer builds carry the scalar path only.
bool pathSupported(Path path) noexcept;

// The widest supported path.
Path widestPath() noexcept;

// The path new meters start on: the one the environment variable KIRVO_SIMD names when it is
// supported, else the widest. The variable is read once, at the first call.
Path startupPath() noexcept;

// Doubles in the widest register a path uses: 1 (scalar), 2, 4 or 8.
int widestLanes(Path path) noexcept;

// Splits channels 0 ... numChannels - 1 into groups of adjacent channels: as many groups of
// widestLanes as fit, then of half that width, down to 2 lanes. Calls group(lanes, firstChannel)
// for each, in channel order, and returns the first channel left for one-at-a-time work (the
// last channel alone, or numChannels).
template <typename Group>
int forEachLaneGroup(int widestLanes, int numChannels, Group&& group) {
    int c = 0;
    for (int lanes = widestLanes; lanes >= 2; lanes /= 2) {
        for (; numChannels - c >= lanes; c += lanes) group(lanes, c);
    }
    return c;
}

} // namespace kirvo::simd
