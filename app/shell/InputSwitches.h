#pragma once

// The audio input's self-test switches, set once at launch, and the test-only switches of the
// environment.

#include "input/NativeInput.h"
#include "shell/LaunchConfig.h"

#include <chrono>
#include <optional>

namespace kirvo {

/// Analysis mode: the synthetic source. Capture-selection mode: the synthetic source as a wide
/// capture of syntheticCapture channels. A script self-test may ask for either through the test
/// switch KIRVO_SELFTEST_SYNTHETIC (syntheticSwitch): 2 the analysis source, 3 … 32 a
/// capture-selection source of that width; other values and other modes ignore it.
void applyInputSwitches(const LaunchConfig& config, const char* syntheticSwitch, NativeInput::ProcessState& process);

/// The test switch KIRVO_SELFTEST_GRACE_MS: a whole number of milliseconds (0 … 600,000) that
/// replaces the grace of the self-test deadlines; nothing when unset or unusable.
std::optional<std::chrono::milliseconds> deadlineGraceSwitch(const char* text);

/// The test switch KIRVO_SELFTEST_MOCK_CAPTURE: "1" in a script self-test gives the web views
/// WebKit's mock camera and microphone, so that a page's request reaches the permission decision
/// on a machine without devices; other values and other modes ignore it.
bool mockCaptureSwitch(const LaunchConfig& config, const char* text);

} // namespace kirvo
