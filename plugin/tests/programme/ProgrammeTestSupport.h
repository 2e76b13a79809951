/*
 * Supplies the stereo layout and the tone feeder that the programme tests share.
 */
#pragma once

#include "logic/processor/MeterProcessorState.h"

#include <cmath>
#include <string>
#include <vector>

namespace kirvo::plugin::test {

inline const std::vector<std::string> kStereo{"L", "R"};

/// Feeds `seconds` of a stereo tone at `rate` in 100 ms blocks, the host playing along.
inline void play(MeterProcessorState& m, double rate, double seconds) {
    // 4800 frames at 48000, 4410 at 44100.
    const int block = static_cast<int>(rate / 10.0);
    std::vector<std::vector<float>> data(2, std::vector<float>(static_cast<std::size_t>(block)));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i) data[c][i] = 0.25f * static_cast<float>(std::sin(0.05 * i + c));
    const float* pointers[2] = {data[0].data(), data[1].data()};
    // Rounds to whole blocks, so 0.25 s would feed three.
    const int blocks = static_cast<int>(std::lround(seconds * 10.0));
    for (int b = 0; b < blocks; ++b) {
        HostPosition p;
        p.position = true;
        p.playing = true;
        p.hasSample = true;
        // Counts from 0 in each call, so a second play() looks to the processor like the host
        // jumping back to the start.
        p.sample = static_cast<std::int64_t>(b) * block;
        m.process(pointers, 2, block, p);
    }
}

} // namespace kirvo::plugin::test
