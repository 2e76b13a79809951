#pragma once

// The capture thread's work for one block: enter the gate, read into the bound buffers, meter,
// exit. Real-time safe: no lock, no allocation, no system call beyond what the source makes.

#include "input/platform/CaptureStream.h"

#include <cstdint>

namespace kirvo {

class CaptureGate;

struct CaptureBlockResult {
    bool entered = false; ///< the gate let the thread in
    int status = 0;       ///< 0, or the source's negative errno (the reads end)
    int frames = 0;       ///< frames metered
};

/// Enters `gate` with `token`; when refused does nothing. Drops the block (status 0, nothing
/// read) when `frames` exceeds the binding's maxFrames or the binding is incomplete. Otherwise
/// reads up to `frames` frames from `source`, marks a discontinuity on the core when the source
/// reports a gap, points the binding's pointer array at the buffers and meters what was read.
CaptureBlockResult captureBlock(CaptureGate& gate, std::uint64_t token, int frames, BlockSource& source) noexcept;

} // namespace kirvo
