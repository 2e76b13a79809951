#pragma once

#include <string>
#include <vector>

namespace kirvo {

// Loudness weight of one speaker label: 0 for any label whose first three characters are
// "LFE" in any case (LFE, LFE2, lfe, ...); 1.41 (+1.5 dB) for a known label at |elevation| < 30
// degrees and 60..120 degrees of |azimuth| (Ls, Rs, Lss, Rss, Lw, Rw); 1.0 otherwise, including
// unknown labels. Label lookup is exact and case-sensitive ("LS" weighs 1.0, "Ls" 1.41).
// Thread-safe; the first call builds a shared table (call it outside the audio thread).
double channelWeight(const std::string& label);

// channelWeight of each label, in order.
std::vector<double> weightsFor(const std::vector<std::string>& labels);

// Default speaker labels for a channel count: the standard layouts for 1, 2, 5, 6, 8, 10, 12,
// 16 and 17 channels, "Ch1".."Chn" for any other positive count, empty for 0 or less.
std::vector<std::string> defaultLayout(int channels);

}  // namespace kirvo
