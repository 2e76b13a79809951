#pragma once

namespace kirvo {

// The two biquads of the BS.1770 K-weighting pre-filter (a0 of both sections is 1): a high
// shelf (+4 dB above about 1.7 kHz) followed by a high-pass at about 38 Hz whose numerator is
// 1, -2, 1 (not normalised).
struct KFilterCoefs {
    double shelfB0 = 0.0, shelfB1 = 0.0, shelfB2 = 0.0, shelfA1 = 0.0, shelfA2 = 0.0;
    double highPassB0 = 1.0, highPassB1 = -2.0, highPassB2 = 1.0, highPassA1 = 0.0, highPassA2 = 0.0;
};

// Designs the K-weighting filter for any sample rate (Hz) by the bilinear transform; at 48 kHz
// the result equals the published BS.1770 coefficients.
KFilterCoefs kWeightingCoefs(double sampleRate);

// The 4x oversampling true-peak interpolator: 4 phases of 12 taps. Phase k of sample n is
// sum over j = 0..11 of kTruePeakFir[12k + j] * x[n - j] (first tap on the newest sample).
inline constexpr int kTruePeakPhases = 4;
inline constexpr int kTruePeakTaps = 12;
extern const double kTruePeakFir[kTruePeakPhases * kTruePeakTaps];

}  // namespace kirvo
