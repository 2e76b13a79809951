#pragma once

// The machine's sound stack on Linux: capture PCMs from ALSA, outputs from the PulseAudio (or
// PipeWire) sound server through libpulse. Holds no state; every call asks afresh.

#include "input/platform/AudioSystem.h"

namespace kirvo {

class LinuxAudioSystem final : public AudioSystem {
public:
    /// ALSA's PCM hints (NAME, DESC, IOID).
    std::vector<PcmHint> pcmHints() override;
    /// snd_pcm_open(capture, non-blocking) and the hardware parameters it allows.
    std::optional<CaptureFormats> probeCapture(const std::string& name) override;
    /// The server's sinks and default sink; connects without autospawn and gives up after
    /// kServerTimeoutMs.
    std::optional<SoundServerView> soundServer() override;
};

} // namespace kirvo
