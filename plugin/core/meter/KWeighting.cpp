/*
 * Holds the interpolation table for the true peak and designs the two K-weighting biquads for a
 * given sample rate. The design is a pure function of the rate: each section prewarps its corner
 * with a tangent, then divides by its own a0, so users of the coefficients can take a0 as 1.
 */
#include "meter/KWeighting.h"

#include <cmath>

namespace kirvo {

// The mirrored rows are written out in full, so a change to phase 0 or 1 must be repeated in
// reverse in phase 3 or 2.
const double kTruePeakFir[kTruePeakPhases * kTruePeakTaps] = {
    // phase 0
    0.0017089843750, 0.0109863281250, -0.0196533203125, 0.0332031250000, -0.0594482421875,
    0.1373291015625, 0.9721679687500, -0.1022949218750, 0.0476074218750, -0.0266113281250,
    0.0148925781250, -0.0083007812500,
    // phase 1
    -0.0291748046875, 0.0292968750000, -0.0517578125000, 0.0891113281250, -0.1665039062500,
    0.4650878906250, 0.7797851562500, -0.2003173828125, 0.1015625000000, -0.0582275390625,
    0.0330810546875, -0.0189208984375,
    // phase 2: phase 1 reversed
    -0.0189208984375, 0.0330810546875, -0.0582275390625, 0.1015625000000, -0.2003173828125,
    0.7797851562500, 0.4650878906250, -0.1665039062500, 0.0891113281250, -0.0517578125000,
    0.0292968750000, -0.0291748046875,
    // phase 3: phase 0 reversed
    -0.0083007812500, 0.0148925781250, -0.0266113281250, 0.0476074218750, -0.1022949218750,
    0.9721679687500, 0.1373291015625, -0.0594482421875, 0.0332031250000, -0.0196533203125,
    0.0109863281250, 0.0017089843750,
};

KFilterCoefs kWeightingCoefs(double sampleRate) {
    KFilterCoefs k;
    {
        // High shelf at 1681.97 Hz: +4 dB, Q 0.7072.
        const double K = std::tan(5284.078578647628 / sampleRate);
        const double Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556;
        const double Vb = 1.2587209302325617;
        const double a0 = 1.0 + K / Q + K * K;
        // At 0 Hz numerator and denominator both come to 4K²/a0, so lows pass at gain 1; at half
        // the sample rate the gain is Vh, 1.585 or +4 dB.
        k.shelfB0 = (Vh + Vb * K / Q + K * K) / a0;
        k.shelfB1 = 2.0 * (K * K - Vh) / a0;
        k.shelfB2 = (Vh - Vb * K / Q + K * K) / a0;
        k.shelfA1 = 2.0 * (K * K - 1.0) / a0;
        k.shelfA2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        // High-pass at 38.14 Hz, Q 0.5003; its numerator 1, -2, 1 is left unnormalised.
        const double K = std::tan(119.8061151453059 / sampleRate);
        const double Q = 0.5003270373238773;
        const double a0 = 1.0 + K / Q + K * K;
        // These sum to 0, which removes DC. Without the division by a0 the gain near half the rate
        // is a0 itself, about 1.005 at 48 kHz.
        k.highPassB0 = 1.0;
        k.highPassB1 = -2.0;
        k.highPassB2 = 1.0;
        k.highPassA1 = 2.0 * (K * K - 1.0) / a0;
        k.highPassA2 = (1.0 - K / Q + K * K) / a0;
    }
    return k;
}

}  // namespace kirvo
