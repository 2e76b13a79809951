#pragma once

// Frame lines and scene documents for the receiver's tests, the fixture tool and benchmarks.

#include "model/frame/ExternalOverlayFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace kirvo::overlay::fixtures {

// A valid frame of epoch and sequence with channels channels (48 kHz, running, readings set).
ExternalOverlayFrame frameDocument(std::uint64_t sequence = 1, std::string epoch = "3", std::size_t channels = 2);
// Its line: the encoded frame, no line feed.
std::string frameLine(std::uint64_t sequence = 1, std::string epoch = "3", std::size_t channels = 2);

// A small overlay scene text: "version" 1 and the meters layer on.
std::string sceneDocument();

} // namespace kirvo::overlay::fixtures
