#pragma once
// Analysis packets for upload tests: a stereo 48 kHz sine of `frames` frames at `sampleStart`.

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "wire/AnalysisWire.h"

namespace kirvo::test {

/** A stereo 48 kHz window of `frames` frames at `sampleStart`: a 997 Hz sine and its negation. */
inline AnalysisSnapshot sineSnapshot(std::int64_t sampleStart, std::int32_t frames, std::uint32_t generation = 1) {
    AnalysisSnapshot s;
    s.generation = generation;
    s.sampleRate = 48000.0;
    s.labels = {"L", "R"};
    s.channels = 2;
    s.requestedFrames = frames;
    s.actualFrames = frames;
    s.sampleStart = sampleStart;
    s.sampleEnd = sampleStart + frames;
    s.ready = true;
    s.availability = {1, 1};
    s.samples.resize(static_cast<std::size_t>(frames) * 2);
    for (std::int32_t i = 0; i < frames; ++i) {
        const float v =
            static_cast<float>(0.25 * std::sin(2.0 * 3.141592653589793 * 997.0 * double(sampleStart + i) / 48000.0));
        s.samples[static_cast<std::size_t>(i)] = v;
        s.samples[static_cast<std::size_t>(frames + i)] = -v;
    }
    return s;
}

/** The version-1 packet of a snapshot. */
inline std::string encoded(const AnalysisSnapshot& s) {
    std::string bytes(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)), '\0');
    AnalysisWire::encodePacket(s, reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), false);
    return bytes;
}

inline std::string makePacket(std::int64_t sampleStart, std::int32_t frames, std::uint32_t generation = 1) {
    return encoded(sineSnapshot(sampleStart, frames, generation));
}

inline std::string registrationLine(const std::string& id, const std::string& role, const std::string& room = "room1") {
    return "R\t" + id + "\t" + role + "\tDrums\t" + room + "\t48000\tL,R\t1";
}

/** A "B" upload: the header line (without host position unless given) and the packet bytes. */
inline std::string packetUpload(const std::string& packet, const std::string& extraFields = "") {
    return "B\t" + std::to_string(packet.size()) + "\t-\t-" + extraFields + "\n" + packet;
}

} // namespace kirvo::test
