#pragma once

#include <cstdint>
#include <vector>

namespace kirvo {

// One reading of a LevelBank: for every meter the largest value it showed since the previous
// read, per channel, in dB. A dB value is minus infinity where the linear magnitude (or mean
// square) was not above 0. Plain value type: copy, move and destruction are memberwise, and a
// copy into a record whose vectors already have the channel count reuses their storage.
struct LevelRead {
    std::int64_t samples = 0;        // samples processed since the previous read
    double sampleRate = 0.0;         // the bank's sample rate, Hz
    bool aes17 = false;              // RMS readings raised by 3.01 dB (sine reads 0 dB)
    std::int32_t rmsWindowSamples = 0;
    std::int32_t kWindowSamples = 0;

    std::vector<double> peak;   // largest sample magnitude, dB
    std::vector<double> rms;    // largest sliding-window RMS, dB (+3.0103 with aes17)
    std::vector<double> vu;     // largest VU reading, dB
    std::vector<double> ppm1;   // largest PPM type I reading, dB
    std::vector<double> ppm2;   // largest PPM type II reading, dB
    std::vector<double> kRms;   // largest K-system RMS, dB (always +3.0103)
    std::vector<double> kPeak;  // largest K-system peak reading, dB
    std::vector<double> crest;  // current crest factor, dB: window peak minus current RMS
};

}  // namespace kirvo
