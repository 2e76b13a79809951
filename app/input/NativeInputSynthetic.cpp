// The synthetic test source of NativeInput: a sine tone per raw channel, generated every 20 ms
// on "kirvo.synthetic" and metered like captured audio.

#include "input/NativeInput.h"
#include "input/SyntheticSource.h"
#include "input/exec/RepeatingTimer.h"
#include "input/exec/SerialQueue.h"
#include "limits/CoreLimits.h"

#include <algorithm>
#include <chrono>

namespace kirvo {

namespace {

using StartError = NativeInput::StartError;

constexpr std::chrono::milliseconds kFirstTickDelay{50};
constexpr std::chrono::milliseconds kTickPeriod{20};

StartError selectionInvalid(std::string message) {
    return {"selection-invalid", std::move(message)};
}

} // namespace

// Rejected selections and the session limit return before the core exists, and a failed core
// creation returns before any member changes. Only then are the core, the source description, the
// tones and the timer set, in that order.
std::optional<StartError> NativeInput::startSynthetic(std::int64_t measurement, std::span<const std::string> given) {
    const bool captureMode = env_.process.captureSelectionMode;
    std::int64_t R = 0;
    std::int64_t M = 0;
    if (captureMode) {
        // The configured raw count is forced into 1 to kMaxChannels, so 0 becomes one channel
        // instead of an error.
        R = std::clamp<std::int64_t>(env_.process.syntheticCaptureChannels, 1, limits::kMaxChannels);
        if (auto problem = measurementProblem(measurement, R)) return selectionInvalid(std::move(*problem));
        M = measurement > 0 ? measurement : R;
    } else {
        if (measurement < 0 || measurement > limits::kMaxChannels)
            return selectionInvalid("measurement channel count must be 0...32, got " + std::to_string(measurement));
        // Without capture selection, 0 asks for the default count and the raw count follows the
        // measured one: 6 gives M = 6 and R = 6.
        M = measurement == 0 ? syntheticChannels : measurement;
        R = M;
    }
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        if (syntheticSession_ >= syntheticSessionLimit())
            return StartError{"session-exhausted", "synthetic session counter exhausted"};
    }
    const std::int64_t F = SyntheticTones::framesFor(R);

    ChannelSelection selection;
    if (auto problem = selectChannels(R, M, given, selection)) return selectionInvalid(std::move(*problem));

    const double rate = SyntheticTones::kSampleRateHz;
    // The joined label strings are temporaries that live until this whole statement ends, so their
    // c_str() pointers hold during the create call but not after it.
    kmc* core = captureMode ? kmc_create_with_capture(static_cast<int>(R), joinLabels(selection.captureLabels).c_str(),
                                                      selection.measurementIndices.data(), static_cast<int>(M),
                                                      joinLabels(selection.measurementLabels).c_str(), rate)
                            : kmc_create(static_cast<int>(M), joinLabels(selection.measurementLabels).c_str(), rate);
    if (core == nullptr) return StartError{"core-alloc-failed", "core allocation failed"};

    LevelSettings settings;
    {
        // Core and session change under one lock, so a reader holding coreLock_ sees a matching
        // pair. The settings are copied here so that the core can be set up after the lock is
        // released.
        const std::lock_guard<std::mutex> lock(coreLock_);
        syntheticSession_ += 1;
        core_ = core;
        captureSession_ = syntheticSession_;
        coreIsRerovev_ = false;
        coreUID_ = syntheticUID;
        settings = settings_;
    }
    kmc_set_levels(core, settings.levelsOn ? 1 : 0, settings.aes17 ? 1 : 0, settings.rmsMs);
    kmc_set_running(core, settings.runningOn ? 1 : 0);

    source_.deviceName =
        std::string(syntheticNamePrefix) +
        (captureMode ? std::to_string(R) + " raw / " + std::to_string(M) + " meas" : std::to_string(M) + " ch");
    source_.channels = M;
    source_.captureChannels = R;
    // Moved only now, because joinLabels needed the lists for the create call.
    source_.captureLabels = std::move(selection.captureLabels);
    source_.measurementLabels = std::move(selection.measurementLabels);
    source_.measurementIndices.assign(selection.measurementIndices.begin(), selection.measurementIndices.end());
    source_.captureRoleOrigin = std::move(selection.captureRoleOrigin);
    source_.physicalSourceUID = std::string(syntheticUID);
    source_.sourceKind = std::string(kindSynthetic);
    sampleRate_ = rate;

    // The tones must exist before the timer, whose ticks read them on the queue.
    synthetic_ = std::make_unique<SyntheticTones>(R, F);
    // Ticks fall due 50, 70, 90 ms from now and so on. The weak pointer does not keep the input
    // alive: a tick that finds it gone does nothing.
    syntheticTimer_ =
        std::make_unique<RepeatingTimer>(env_.syntheticQueue, kFirstTickDelay, kTickPeriod, [weak = weak_from_this()] {
            if (const auto self = weak.lock()) self->syntheticTick();
        });
    return std::nullopt;
}

void NativeInput::syntheticTick() {
    SyntheticTones* tones = synthetic_.get();
    if (tones == nullptr || tones->channels == 0 || tones->frames == 0) return;
    // The samples are computed before coreLock_ is taken, so other users of the core wait only for
    // the metering.
    tones->generate();
    const std::lock_guard<std::mutex> lock(coreLock_);
    if (core_ != nullptr)
        kmc_process(core_, tones->pointers.data(), static_cast<int>(tones->channels), static_cast<int>(tones->frames));
}

// Call it neither from a task of syntheticQueue nor with coreLock_ held: the sync would wait for
// itself, or for a tick that needs the lock.
void NativeInput::stopSynthetic() {
    if (syntheticTimer_) {
        syntheticTimer_->cancel();
        syntheticTimer_.reset();
    }
    // A tick in progress finishes before the buffers go.
    env_.syntheticQueue.sync([] {});
    synthetic_.reset();
}

} // namespace kirvo
