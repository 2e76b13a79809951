#pragma once

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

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
// widestLanes as fit, up to `together` of them handed over at once (lanes a multiple of
// widestLanes), then of half that width, down to 2 lanes. Calls group(lanes, firstChannel) for
// each, in channel order, and returns the first channel left for one-at-a-time work (the last
// channel alone, or numChannels).
template <typename Group>
int forEachLaneGroup(int widestLanes, int numChannels, int together, Group&& group) {
    int c = 0;
    if (widestLanes >= 2) {
        for (int n; (n = std::min(together, (numChannels - c) / widestLanes)) > 0; c += n * widestLanes)
            group(n * widestLanes, c);
    }
    for (int lanes = widestLanes / 2; lanes >= 2; lanes /= 2) {
        for (; numChannels - c >= lanes; c += lanes) group(lanes, c);
    }
    return c;
}

// The same, one group at a time.
template <typename Group>
int forEachLaneGroup(int widestLanes, int numChannels, Group&& group) {
    return forEachLaneGroup(widestLanes, numChannels, 1, std::forward<Group>(group));
}

} // namespace kirvo::simd
