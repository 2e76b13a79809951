/*
 * Carries the launch configuration and the test switches over to the audio input's process state,
 * the deadline grace and the mock capture. The switch texts may be null, which counts as unset.
 */
#include "shell/InputSwitches.h"

#include "limits/CoreLimits.h"
#include "shell/CommandLine.h"

namespace kirvo {

void applyInputSwitches(const LaunchConfig& config, const char* syntheticSwitch, NativeInput::ProcessState& process) {
    if (config.analysisSelfTest) process.analysisSelfTestMode = true;
    // Capture selection builds on the analysis source, so both flags are set.
    if (config.captureSelectionSelfTest) {
        process.analysisSelfTestMode = true;
        process.captureSelectionMode = true;
        process.syntheticCaptureChannels = config.syntheticCapture;
    }
    if (!config.scriptSelfTest || !syntheticSwitch) return;
    const auto channels = parseInteger(syntheticSwitch);
    // An unreadable switch compares unequal here and fails the next test too. "2" selects the
    // plain analysis source, "8" a capture 8 channels wide, and "40" changes nothing.
    if (channels == NativeInput::syntheticChannels) {
        process.analysisSelfTestMode = true;
    } else if (channels && *channels > NativeInput::syntheticChannels && *channels <= limits::kMaxChannels) {
        process.analysisSelfTestMode = true;
        process.captureSelectionMode = true;
        process.syntheticCaptureChannels = *channels;
    }
}

std::optional<std::chrono::milliseconds> deadlineGraceSwitch(const char* text) {
    if (!text) return std::nullopt;
    const auto ms = parseInteger(text);
    // 0 is a valid grace and differs from nothing, which keeps the built-in one.
    if (!ms || *ms < 0 || *ms > 600'000) return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

bool mockCaptureSwitch(const LaunchConfig& config, const char* text) {
    // The null test must come before the string_view, which cannot be built from a null pointer.
    return config.scriptSelfTest && text && std::string_view(text) == "1";
}

} // namespace kirvo
