/*
 * Turns the audio system's PCM hints and sound server sinks into the devices offered for capture.
 * Inputs are probed one by one, and a hint whose probe yields no formats is dropped. Outputs are
 * looked up by default name, index or name through one shared search that passes over sinks
 * without channels. The combined list puts a tap entry for the default output ahead of the inputs.
 * No list is kept here, so each call asks the system again.
 */
#include "input/NativeInput.h"

namespace kirvo {

namespace {

// PCMs a capture can never use: the one that discards everything, and one-way output PCMs.
bool mayCapture(const PcmHint& hint) {
    // ALSA leaves the direction out for PCMs that work both ways, so an empty ioid passes.
    return hint.name != "null" && (hint.ioid.empty() || hint.ioid == "Input");
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A fixed count is used as it is, so a mono device gives 1. A range of 1 to 8 gives the preferred
// count if stereo is allowed; 3 to 8 without stereo gives 3.
std::int64_t chooseChannels(const CaptureFormats& formats) {
    if (formats.minChannels == formats.maxChannels) return formats.minChannels;
    if (formats.allowsStereo) return AudioSystem::kPreferredChannels;
    return formats.minChannels;
}

double chooseRate(const CaptureFormats& formats) {
    return formats.allowsPreferredRate ? AudioSystem::kPreferredRateHz : formats.nearestRateHz;
}

NativeInput::Device outputFromSink(const SoundServerSink& sink) {
    return {sink.index, sink.name, sink.description, sink.channels, sink.rateHz, std::string(NativeInput::kindOutput)};
}

// The first output with channels that `match` accepts.
template <class Match>
std::optional<NativeInput::Device> firstOutput(const std::optional<SoundServerView>& server, Match&& match) {
    if (!server) return std::nullopt;
    for (const SoundServerSink& sink : server->sinks)
        if (sink.channels > 0 && match(sink)) return outputFromSink(sink);
    return std::nullopt;
}

} // namespace

std::vector<NativeInput::Device> NativeInput::devices(AudioSystem& system) {
    std::vector<Device> list;
    for (const PcmHint& hint : system.pcmHints()) {
        if (!mayCapture(hint)) continue;
        const auto formats = system.probeCapture(hint.name);
        if (!formats) continue;
        // Ids number the accepted devices from 1, so they can shift when the hints or probe
        // results change, and one may equal a sink's index.
        const auto id = static_cast<std::uint32_t>(list.size() + 1);
        list.push_back({id, hint.name, firstLine(hint.description), chooseChannels(*formats), chooseRate(*formats),
                        std::string(kindInput)});
    }
    return list;
}

std::optional<NativeInput::Device> NativeInput::defaultOutputDevice(AudioSystem& system) {
    const auto server = system.soundServer();
    if (!server || server->defaultSinkName.empty()) return std::nullopt;
    // A default name that matches no sink with channels also yields nullopt.
    return firstOutput(server, [&](const SoundServerSink& sink) { return sink.name == server->defaultSinkName; });
}

std::optional<NativeInput::Device> NativeInput::outputDevice(AudioSystem& system, std::uint32_t id) {
    return firstOutput(system.soundServer(), [id](const SoundServerSink& sink) { return sink.index == id; });
}

std::optional<NativeInput::Device> NativeInput::outputDevice(AudioSystem& system, std::string_view uid) {
    return firstOutput(system.soundServer(), [uid](const SoundServerSink& sink) { return sink.name == uid; });
}

std::vector<NativeInput::Device> NativeInput::sources(AudioSystem& system) {
    std::vector<Device> list;
    if (const auto output = defaultOutputDevice(system)) {
        list.push_back({output->id, std::string(systemTapUID), std::string(systemOutputNamePrefix) + output->name,
                        output->inputs, output->rate, std::string(kindTap)});
    }
    for (Device& device : devices(system)) list.push_back(std::move(device));
    return list;
}

} // namespace kirvo
