#pragma once

#include "logic/overlay/ExternalOverlayFrame.h"

#include <string>
#include <vector>

namespace kirvo::overlayWire {

/// The frame line (without its newline): one JSON object the overlay host's frame decoder accepts,
/// or an empty text when the frame cannot be sent (channel count not 1 to 17 or not the label
/// count, a label the reader refuses, rate outside 1,000 to 768,000 Hz, layout version below 1,
/// even epoch, sequence 0, negative counts, seconds not finite or negative, longer than the line
/// limit). A transport step that the reader's rules refuse is left out.
std::string encode(const ExternalOverlayFrame& frame, double sampleRate, const std::vector<std::string>& labels);

} // namespace kirvo::overlayWire
