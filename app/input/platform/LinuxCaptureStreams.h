#pragma once

// The capture streams of the Linux sound stack: an ALSA PCM (through the plug layer), or, for a
// system-output uid ("kirvo:tap:…"), a record stream on that output's monitor at the sound
// server.

#include "input/platform/CaptureStream.h"

#include <memory>
#include <string>

namespace kirvo {

/// An unopened stream for this uid.
std::shared_ptr<CaptureStream> makeCaptureStream(const std::string& uid);

} // namespace kirvo
