/*
 * Moves one block from a source into the metering core, holding the gate from a successful enter()
 * to the single exit() on each return path.
 */
#include "input/CaptureBlock.h"

#include "gate/CaptureGate.h"
#include "kmc/kmc.h"

namespace kirvo {

CaptureBlockResult captureBlock(CaptureGate& gate, std::uint64_t token, int frames, BlockSource& source) noexcept {
    CaptureBlockResult result;
    kirvo_gate_binding binding{};
    if (!gate.enter(token, &binding)) return result;
    result.entered = true;
    // Checked before the read, since maxFrames bounds what the buffers take: 8192 frames against
    // 4096 are refused, with `entered` set and no frames reported.
    if (binding.maxFrames < frames || binding.channels <= 0 || binding.list == nullptr || binding.ptrs == nullptr ||
        binding.unit == nullptr || binding.core == nullptr) {
        gate.exit();
        return result;
    }
    bool gap = false;
    const int got = source.read(binding.list, binding.channels, frames, gap);
    // Marked before kmc_process(), so the core hears of the gap ahead of this block's samples, and
    // even when the read failed.
    if (gap) kmc_mark_discontinuity(binding.core);
    if (got < 0) {
        result.status = got;
        gate.exit();
        return result;
    }
    bool complete = true;
    for (int c = 0; c < binding.channels; ++c) {
        if (binding.list[c] == nullptr) {
            complete = false;
            break;
        }
        binding.ptrs[c] = binding.list[c];
    }
    if (complete && got > 0) {
        kmc_process(binding.core, binding.ptrs, binding.channels, got);
        result.frames = got;
    }
    gate.exit();
    return result;
}

} // namespace kirvo
