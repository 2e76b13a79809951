#pragma once

// Starting a device or system-output capture: configure the stream, build the meter core for
// the captured and measured channels, allocate the buffers, publish them through the capture
// gate and start the capture thread. Runs on the main thread; stopping goes through
// CaptureTeardown.

#include "input/CaptureResources.h"
#include "input/CaptureTeardown.h"
#include "input/NativeInput.h"
#include "input/platform/CaptureStream.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct kmc;

namespace kirvo {

class CaptureGate;

/// Meter options the new core takes over, read under the core lock.
using CaptureSettings = NativeInput::LevelSettings;

/// What a successful start hands to its owner, who stops it with a CaptureTeardown of
/// (stream, res, core, aggID, tapID, session).
struct RunningCapture {
    std::shared_ptr<CaptureStream> stream;
    std::shared_ptr<CaptureResources> res;
    kmc* core = nullptr;
    std::uint64_t session = 0; ///< the gate token
    std::uint32_t aggID = 0;
    std::uint32_t tapID = 0;
    std::string deviceName;
    double sampleRate = 0;
    std::string sourceKind;
    std::string physicalSourceUID;
    std::int64_t captureChannels = 0;
    std::vector<std::string> captureLabels;
    std::int64_t channels = 0; ///< measured channels
    std::vector<std::string> measurementLabels;
    std::vector<std::int32_t> measurementIndices;
    std::string captureRoleOrigin; ///< "user-layout" or "unknown"
};

struct CaptureOutcome {
    std::optional<NativeInput::StartError> error; ///< set on failure
    std::optional<RunningCapture> capture;        ///< set on success
};

/// Success with the aggregate id, or the failure text.
struct TapResult {
    std::uint32_t aggID = 0;
    std::optional<std::string> failure;
};

class DeviceCapture {
public:
    /// Frames asked of a period; also what maxFrames stays at when the stream cannot say.
    static constexpr std::int64_t kAskedMaxFrames = 4096;

    DeviceCapture(CaptureGate& gate, TeardownControl& teardowns, std::mutex& coreLock, const CaptureSettings& settings)
        : gate_(gate), teardowns_(teardowns), coreLock_(coreLock), settings_(settings) {}

    /// Connects `stream` to an output's monitor: failure "cannot tap " + name + " (" + result + ")".
    static TapResult openTap(CaptureStream& stream, const NativeInput::Device& output);

    /// Starts metering `device` through `stream` (null: no stream could be made). measurement 0
    /// measures every captured channel; labels (may be empty) name the measured channels.
    /// Failures: NativeInput::StartError with the codes "gate-not-lock-free", "au-start-failed",
    /// "format-unreadable", "capture-too-wide", "selection-invalid", "core-alloc-failed". Before
    /// the gate opens a failure closes the stream and leaves nothing behind; a failed start
    /// after it opened hands everything to a teardown of session 0 (parked when it does not
    /// finish at once).
    CaptureOutcome capture(std::shared_ptr<CaptureStream> stream, const NativeInput::Device& device,
                           std::int64_t measurement, std::span<const std::string> measurementLabels);

private:
    CaptureGate& gate_;
    TeardownControl& teardowns_;
    std::mutex& coreLock_;
    const CaptureSettings& settings_;
};

} // namespace kirvo
