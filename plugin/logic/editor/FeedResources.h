#pragma once

// The two PCM resources the meter page reads from the analysis feed: the analysis packet
// ("analysis-<N>.bin") and the legacy PCM view ("audio-<N>.bin"). Pure functions of a feed snapshot
// the caller took; an unavailable feed is a null snapshot.

#include "wire/AnalysisSnapshot.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kirvo::editor {

// Bytes of the largest packet of `frames` frames for a feed of `channels` channels (clamped to
// 1..32), computed before the snapshot so the packet buffer is allocated once.
std::size_t analysisPacketCapacity(int channels, int frames);

// The version-1 packet of the snapshot, or an empty body when there is none, it is inconsistent,
// it has fewer frames than requested while marked ready, or its packet exceeds `capacity`.
std::vector<std::uint8_t> analysisPacketBody(const AnalysisSnapshot* snapshot, std::size_t capacity);

// The legacy view, frames + 4096 floats [frames mono][2048 left][2048 right], newest samples
// right-aligned, zeros where the snapshot has none. Mono averages the available channels whose
// label does not begin with "LFE"; left is the first "L" (else channel 0), right the first "R"
// (else channel 1, or 0 for a mono feed).
std::vector<float> legacyPcmView(const AnalysisSnapshot* snapshot, int frames);

// The view as the little-endian float32 bytes the page reads.
std::vector<std::uint8_t> legacyPcmBytes(const std::vector<float>& view);

} // namespace kirvo::editor
