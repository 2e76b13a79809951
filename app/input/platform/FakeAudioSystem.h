#pragma once

// A scripted sound stack for tests: the hints, the PCMs that open for capture with what they
// allow, and the sound server's answer (nothing = no server).

#include "input/platform/AudioSystem.h"

#include <map>

namespace kirvo {

class FakeAudioSystem final : public AudioSystem {
public:
    std::vector<PcmHint> hints;
    std::map<std::string, CaptureFormats> capturable; ///< PCMs whose capture open succeeds
    std::optional<SoundServerView> server;
    std::vector<std::string> probed; ///< every name probeCapture was asked for, in order

    std::vector<PcmHint> pcmHints() override { return hints; }

    std::optional<CaptureFormats> probeCapture(const std::string& name) override {
        probed.push_back(name);
        const auto found = capturable.find(name);
        if (found == capturable.end()) return std::nullopt;
        return found->second;
    }

    std::optional<SoundServerView> soundServer() override { return server; }
};

} // namespace kirvo
