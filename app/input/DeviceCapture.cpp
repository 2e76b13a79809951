/*
 * Brings a capture up in one pass: it configures the stream, settles which channels are measured,
 * builds the core, allocates the buffers and opens the gate before the thread is started. The
 * opening of the gate divides the error handling. Before it no capture thread has been started, so
 * failures undo the work directly; after it the pieces go to a CaptureTeardown, which frees them
 * in stages. On success the stream, buffers and core pass to the caller in a RunningCapture,
 * together with the gate token.
 */
#include "input/DeviceCapture.h"

#include "gate/CaptureGate.h"
#include "kmc/kmc.h"
#include "limits/CoreLimits.h"

#include <limits>

namespace kirvo {

namespace {

using StartError = NativeInput::StartError;

CaptureOutcome fail(std::string code, std::string message) {
    return CaptureOutcome{StartError{std::move(code), std::move(message)}, std::nullopt};
}

// Before the gate opens, a failure closes the stream and releases what it holds (on this
// platform the system-output helpers belong to the stream).
void discard(CaptureStream& stream) {
    (void)stream.dispose();
    // An id of 0 means there is no helper to destroy. The aggregate goes before the tap, the same
    // order as in the teardown stages.
    if (const std::uint32_t id = stream.aggregateID(); id != 0) (void)stream.destroyAggregate(id);
    if (const std::uint32_t id = stream.tapID(); id != 0) (void)stream.destroyTap(id);
}

} // namespace

TapResult DeviceCapture::openTap(CaptureStream& stream, const NativeInput::Device& output) {
    // On failure aggID stays 0 and the text is set; on success the stream is left open for the
    // caller.
    const int result = stream.open();
    if (result != 0) return TapResult{0, "cannot tap " + output.name + " (" + std::to_string(result) + ")"};
    return TapResult{stream.aggregateID(), std::nullopt};
}

CaptureOutcome DeviceCapture::capture(std::shared_ptr<CaptureStream> stream, const NativeInput::Device& device,
                                      std::int64_t measurement, std::span<const std::string> givenLabels) {
    const std::string& name = device.name;
    if (!CaptureGate::lockFree())
        return fail("gate-not-lock-free", "this build has no lock-free atomics for the capture gate");
    if (!stream) return fail("au-start-failed", "no HAL output component");
    // A stream that did not open is not passed to discard(), so dispose() is not called on it
    // here.
    if (const int result = stream->open(); result != 0)
        return fail("au-start-failed", "cannot create AUHAL (" + std::to_string(result) + ")");

    // From here on every failure before the gate opens closes the stream first.
    const auto failClosed = [&](std::string code, std::string message) {
        discard(*stream);
        return fail(std::move(code), std::move(message));
    };

    if (const int result = stream->select(device.inputs, device.rate); result != 0)
        return failClosed("au-start-failed", "cannot select " + name + " (" + std::to_string(result) + ")");
    const std::optional<StreamFormat> format = stream->format();
    if (!format || format->channels <= 0) return failClosed("format-unreadable", name + " has no input format");
    // From here on the channel count and rate are those the stream reports after select(), not the
    // values in `device`.
    const std::int64_t D = format->channels;
    const double R = format->rateHz;
    // Checked before label lists and a core are built for that many channels.
    if (D > limits::kMaxChannels)
        return failClosed("capture-too-wide",
                          name + " has " + std::to_string(D) + " input channels; this meter supports at most 32");
    if (auto problem = NativeInput::measurementProblem(measurement, D))
        return failClosed("selection-invalid", std::move(*problem));

    // Negative values were refused above, so below 1 can only mean 0: with D = 8 that gives M = 8,
    // while a measurement of 2 stays 2.
    const std::int64_t M = measurement < 1 ? D : measurement;
    NativeInput::ChannelSelection selection;
    if (auto problem = NativeInput::selectChannels(D, M, givenLabels, selection))
        return failClosed("selection-invalid", std::move(*problem));
    std::vector<std::string>& captureLabels = selection.captureLabels;
    std::vector<std::int32_t>& indices = selection.measurementIndices;
    std::vector<std::string>& measurementLabels = selection.measurementLabels;

    if (const int result = stream->setFloatNonInterleaved(); result != 0)
        return failClosed("au-start-failed", "cannot set float format (" + std::to_string(result) + ")");
    std::int64_t maxFrames = kAskedMaxFrames;
    // A period that is missing, not positive or above the signed 32-bit maximum leaves 4096 in
    // place. The upper bound matters because the count is later cast to 32 bits for the gate
    // binding and to int for the thread.
    if (const auto period = stream->period(kAskedMaxFrames);
        period && *period > 0 && *period <= std::numeric_limits<std::int32_t>::max())
        maxFrames = *period;

    // The core is told of D captured channels and measures the first M of them, since the indices
    // run from 0 to M - 1.
    kmc* core =
        kmc_create_with_capture(static_cast<int>(D), NativeInput::joinLabels(captureLabels).c_str(), indices.data(),
                                static_cast<int>(M), NativeInput::joinLabels(measurementLabels).c_str(), R);
    if (core == nullptr) return failClosed("core-alloc-failed", "core allocation failed");
    CaptureSettings settings;
    {
        // Copies the settings under the lock so that the values belong together. They are applied
        // without it, because the new core has not been handed to another thread yet.
        const std::lock_guard<std::mutex> lock(coreLock_);
        settings = settings_;
    }
    kmc_set_levels(core, settings.levelsOn ? 1 : 0, settings.aes17 ? 1 : 0, settings.rmsMs);
    kmc_set_running(core, settings.runningOn ? 1 : 0);

    const std::shared_ptr<CaptureResources> res = CaptureResources::create(D, maxFrames);
    const auto destroyCore = [&] {
        const std::lock_guard<std::mutex> lock(coreLock_);
        kmc_destroy(core);
    };
    // failClosed() deals only with the stream, so the core has to be destroyed separately here and
    // when the gate refuses.
    if (!res) {
        destroyCore();
        return failClosed("core-alloc-failed", "core allocation failed");
    }
    // Holds plain pointers that own nothing: the stream, buffers and core must stay alive as long
    // as a capture thread can reach them through the gate.
    const kirvo_gate_binding binding{stream.get(),
                                     res->list(),
                                     res->ptrs(),
                                     core,
                                     static_cast<std::int32_t>(D),
                                     static_cast<std::int32_t>(maxFrames)};
    const std::uint64_t token = gate_.open(&binding);
    // Token 0 means the gate did not open. The capture thread has not been started, so the buffers
    // can be released at once instead of going through a teardown.
    if (token == 0) {
        destroyCore();
        res->release();
        return failClosed("au-start-failed", "capture gate refused to open (another owner or token exhaustion)");
    }

    // A step runs only if the ones before it returned 0. The gate is already open, because
    // startThread() needs the token.
    int result = stream->prepare();
    if (result == 0) result = stream->startThread(gate_, token, static_cast<int>(maxFrames));
    if (result == 0) result = stream->start();
    if (result != 0) {
        // The thread may be inside the gate by now, so nothing is freed directly. The teardown
        // shares ownership of the stream and buffers and carries the core pointer, so a parked one
        // still has them after this function returns.
        auto teardown = std::make_shared<CaptureTeardown>(stream, res, core, stream->aggregateID(), stream->tapID(), 0);
        gate_.close();
        if (!teardowns_.advanceTeardown(*teardown)) teardowns_.park(teardown);
        return fail("au-start-failed", "cannot start " + name + " (" + std::to_string(result) + ")");
    }

    RunningCapture running;
    running.stream = stream;
    running.res = res;
    running.aggID = stream->aggregateID();
    running.tapID = stream->tapID();
    running.deviceName = name;
    running.sampleRate = R;
    running.sourceKind = device.kind;
    running.physicalSourceUID = device.uid;
    running.captureChannels = D;
    running.captureLabels = std::move(captureLabels);
    running.channels = M;
    running.measurementLabels = std::move(measurementLabels);
    running.measurementIndices = std::move(indices);
    running.captureRoleOrigin = std::move(selection.captureRoleOrigin);
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        running.core = core;
        running.session = token;
    }
    return CaptureOutcome{std::nullopt, std::move(running)};
}

} // namespace kirvo
