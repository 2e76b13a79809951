/*
 * Builds a frame from its sequence number and gets the line form from the frame's own encoder, so
 * struct and line agree; the scene text is a fixed literal.
 */
#include "tests/support/FrameFixtures.h"

#include <utility>

namespace kirvo::overlay::fixtures {

ExternalOverlayFrame frameDocument(std::uint64_t sequence, std::string epoch, std::size_t channels) {
    ExternalOverlayFrame f;
    f.version = 1;
    f.epoch = std::move(epoch);
    f.sequence = std::to_string(sequence);
    // A sequence step is 10 ms, 480 samples at 48 kHz: sequence 3 gives "1440" samples here and
    // 0.03 seconds below.
    f.samples = std::to_string(480 * sequence);
    f.since = "0";
    f.layoutVersion = 1;
    f.sampleRate = 48000.0;
    f.seconds = 0.01 * static_cast<double>(sequence);
    f.running = true;
    f.m = -23.5;
    f.s = -23.25;
    f.i = -23.0;
    for (std::size_t k = 0; k < channels; ++k)
        f.channels.push_back({"C" + std::to_string(k + 1), 0.5, 0.5, 0.25, 0.5, 0.6});
    return f;
}

std::string frameLine(std::uint64_t sequence, std::string epoch, std::size_t channels) {
    return frameDocument(sequence, std::move(epoch), channels).encode();
}

std::string sceneDocument() {
    return R"({"version":1,"instruments":{"meters":{"enabled":true}}})";
}

} // namespace kirvo::overlay::fixtures
