/*
 * Lists ALSA's PCMs and finds out what a capture on one of them may be configured to. Both methods
 * hand each raw ALSA allocation to a unique_ptr as soon as it exists, so the early returns free or
 * close it too. A probe opens the PCM, loads everything it allows, asks its questions and closes
 * it again without installing a configuration.
 */
#include "input/platform/LinuxAudioSystem.h"

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <memory>

namespace kirvo {

namespace {

struct HintsFree {
    void operator()(void** hints) const { snd_device_name_free_hint(hints); }
};
struct PcmClose {
    void operator()(snd_pcm_t* pcm) const { snd_pcm_close(pcm); }
};
struct ParamsFree {
    void operator()(snd_pcm_hw_params_t* params) const { snd_pcm_hw_params_free(params); }
};

// One field of a hint; empty when absent. ALSA hands out malloc'ed copies.
std::string hintField(const void* hint, const char* field) {
    std::unique_ptr<char, decltype(&std::free)> value(snd_device_name_get_hint(hint, field), &std::free);
    return value ? std::string(value.get()) : std::string();
}

} // namespace

std::vector<PcmHint> LinuxAudioSystem::pcmHints() {
    void** raw = nullptr;
    // Card -1 asks for the PCMs of all cards.
    if (snd_device_name_hint(-1, "pcm", &raw) < 0 || raw == nullptr) return {};
    const std::unique_ptr<void*, HintsFree> hints(raw);
    std::vector<PcmHint> list;
    // The array ends with a null pointer. Entries without a name are dropped, since nothing could
    // open them.
    for (void** hint = raw; *hint != nullptr; ++hint) {
        PcmHint entry{hintField(*hint, "NAME"), hintField(*hint, "DESC"), hintField(*hint, "IOID")};
        if (!entry.name.empty()) list.push_back(std::move(entry));
    }
    return list;
}

std::optional<CaptureFormats> LinuxAudioSystem::probeCapture(const std::string& name) {
    snd_pcm_t* rawPcm = nullptr;
    if (snd_pcm_open(&rawPcm, name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return std::nullopt;
    // Declared before params, so the parameters are freed before the PCM closes.
    const std::unique_ptr<snd_pcm_t, PcmClose> pcm(rawPcm);
    snd_pcm_hw_params_t* rawParams = nullptr;
    if (snd_pcm_hw_params_malloc(&rawParams) < 0) return std::nullopt;
    const std::unique_ptr<snd_pcm_hw_params_t, ParamsFree> params(rawParams);
    // Fills the parameters with the full range the PCM allows, which the min, max and test calls
    // below then read.
    if (snd_pcm_hw_params_any(rawPcm, rawParams) < 0) return std::nullopt;

    unsigned minChannels = 0;
    unsigned maxChannels = 0;
    if (snd_pcm_hw_params_get_channels_min(rawParams, &minChannels) < 0 ||
        snd_pcm_hw_params_get_channels_max(rawParams, &maxChannels) < 0)
        return std::nullopt;
    CaptureFormats formats;
    formats.minChannels = minChannels;
    formats.maxChannels = maxChannels;
    formats.allowsStereo =
        snd_pcm_hw_params_test_channels(rawPcm, rawParams, static_cast<unsigned>(kPreferredChannels)) == 0;
    const auto preferredRate = static_cast<unsigned>(kPreferredRateHz);
    formats.allowsPreferredRate = snd_pcm_hw_params_test_rate(rawPcm, rawParams, preferredRate, 0) == 0;
    // Last, because it narrows the parameters to one rate.
    unsigned nearest = preferredRate;
    int direction = 0;
    // ALSA overwrites nearest with the rate it settled on: a PCM fixed at 44,100 Hz turns 48,000
    // into 44,100.
    if (snd_pcm_hw_params_set_rate_near(rawPcm, rawParams, &nearest, &direction) < 0) return std::nullopt;
    formats.nearestRateHz = nearest;
    return formats;
}

} // namespace kirvo
