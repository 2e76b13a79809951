#pragma once

// The "ppm" event the editor sends the True Peak window with every fresh snapshot.

#include <string>
#include <vector>

namespace kirvo::editor {

// Lowest linear true peak shown as a level; anything at or below it is silence (null).
inline constexpr double kPpmSilenceLinear = 1e-9;

// {"type":"ppm","labels":[…],"levels":[…]}, one entry per element of `truePeaks` (linear): the
// host's label, or "Ch<i+1>" where the host gave fewer; the level in dB, or null for silence.
// Replaces the content of `out`.
void ppmPayloadJson(const std::vector<double>& truePeaks, const std::vector<std::string>& labels, std::string& out);

} // namespace kirvo::editor
