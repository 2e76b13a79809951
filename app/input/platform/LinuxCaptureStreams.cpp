/*
 * Chooses the stream type by the uid's prefix and passes the uid on whole, prefix included, for
 * the stream to interpret.
 */
#include "input/platform/LinuxCaptureStreams.h"

#include "input/NativeInput.h"
#include "input/platform/AlsaCaptureStream.h"
#include "input/platform/PulseTapStream.h"

namespace kirvo {

std::shared_ptr<CaptureStream> makeCaptureStream(const std::string& uid) {
    if (uid.starts_with(NativeInput::tapPrefix)) return std::make_shared<PulseTapStream>(uid);
    return std::make_shared<AlsaCaptureStream>(uid);
}

} // namespace kirvo
