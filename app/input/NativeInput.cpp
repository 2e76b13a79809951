/*
 * Starts and stops one audio source at a time and gives callers access to the meter core that
 * source feeds. start first stops the old source, then picks a path by uid; input-device and
 * system-output captures meet in captureDevice, which takes over the stream, core and session that
 * DeviceCapture produced. From then on command, takeSnapshot, readHistoryStatistics, feed and
 * analysis reach the core through core_ while holding coreLock_. captureLost is polled to notice a
 * capture that died, and stop either passes the core to a teardown or destroys it directly.
 */
#include "input/NativeInput.h"

#include "gate/CaptureGate.h"
#include "gate/kirvo_gate.h"
#include "input/DeviceCapture.h"
#include "input/SyntheticSource.h"
#include "input/exec/RepeatingTimer.h"
#include "input/exec/SerialQueue.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>

namespace kirvo {

namespace {

using StartError = NativeInput::StartError;

StartError deviceNotFound() {
    return {"device-not-found", "input device not found"};
}

} // namespace

std::string_view NativeInput::audioSystemName(std::string_view sourceKind) {
    if (sourceKind == kindTap) return "PulseAudio";
    if (sourceKind == kindInput) return "ALSA";
    if (sourceKind == kindSynthetic) return "Synthetic";
    return {};
}

std::uint64_t NativeInput::syntheticSessionLimit() noexcept {
    return kirvo_gate_max_token_value();
}

std::shared_ptr<NativeInput> NativeInput::create(Environment environment) {
    return std::make_shared<NativeInput>(std::move(environment));
}

// The initialisers read env_ rather than the parameter, which has been moved from by then. This
// relies on env_ and coreLock_ being declared before teardowns_ in the class, since members are
// built in declaration order.
NativeInput::NativeInput(Environment environment)
    : env_(std::move(environment)), teardowns_(env_.gate, env_.main, coreLock_), jsonBuf_(kJsonBufBytes, 0) {}

// Defined here and not in the header because the unique_ptr members need the complete
// RepeatingTimer and SyntheticTones types, which the header only forward-declares. With NDEBUG the
// check is compiled out.
NativeInput::~NativeInput() {
    assert(!running() && "stop a NativeInput before destroying it");
}

void NativeInput::setOnLog(std::function<void(std::string_view, std::string_view)> onLog) {
    teardowns_.onLog = std::move(onLog);
}

std::vector<NativeInput::Device> NativeInput::sources() {
    return sources(env_.system);
}

std::vector<NativeInput::Device> NativeInput::devices() {
    return devices(env_.system);
}

bool NativeInput::running() const {
    return unit_ != nullptr || syntheticTimer_ != nullptr || rerovevTimer_ != nullptr;
}

std::uint64_t NativeInput::currentSession() const {
    const std::lock_guard<std::mutex> lock(coreLock_);
    return captureSession_;
}

NativeInput::LevelSettings NativeInput::levelSettings() const {
    const std::lock_guard<std::mutex> lock(coreLock_);
    return settings_;
}

std::optional<StartError> NativeInput::start(const std::string& uid, std::int64_t measurement,
                                             std::span<const std::string> labels, std::int64_t stemDelay) {
    // Comes before every check, so a start that is then refused still ends the old source.
    // Stopping a capture can itself park a teardown, in which case the parked check below refuses
    // the new device in this same call.
    stop();
    // Tested ahead of the teardown checks, so a disabled or parked device teardown does not keep a
    // Zadudiv source from starting.
    if (uid.starts_with(connectPrefix)) return startRerovev(uid, measurement, labels, stemDelay);
    if (teardowns_.nativeDisabled())
        return StartError{"native-quarantined",
                          "native capture is disabled for this session: a previous device teardown never completed"};
    if (teardowns_.parked()) return StartError{"shutdown-in-progress", "the previous capture is still shutting down"};
    if (env_.process.analysisSelfTestMode) return startSynthetic(measurement, labels);
    if (uid.starts_with(tapPrefix)) return startSystemOutput(uid, measurement, labels);
    if (!uid.empty()) return startDevice(uid, measurement, labels);
    // Only an empty uid gets here. The system output is preferred when it heads the list;
    // otherwise the still empty uid makes startDevice take the first input device.
    const std::vector<Device> all = sources();
    if (!all.empty() && all.front().kind == kindTap) return startSystemOutput(uid, measurement, labels);
    return startDevice(uid, measurement, labels);
}

std::shared_ptr<CaptureStream> NativeInput::makeStream(const std::string& uid) const {
    return env_.makeStream ? env_.makeStream(uid) : nullptr;
}

std::optional<StartError> NativeInput::startDevice(const std::string& uid, std::int64_t measurement,
                                                   std::span<const std::string> labels) {
    // The list is read afresh, so a device unplugged since the caller last looked ends in
    // device-not-found. An empty uid matches the first entry, and an empty list falls through to
    // the same error.
    for (const Device& device : devices()) {
        if (uid.empty() || device.uid == uid) return captureDevice(makeStream(device.uid), device, measurement, labels);
    }
    return deviceNotFound();
}

std::optional<StartError> NativeInput::startSystemOutput(const std::string& uid, std::int64_t measurement,
                                                         std::span<const std::string> labels) {
    if (!env_.system.soundServer())
        return StartError{"tap-unavailable",
                          "metering the system output needs a running PulseAudio or PipeWire sound server"};
    // Both the empty uid and the default uid follow the current default output. Any other uid is
    // cut after the prefix: "kirvo:tap:speakers" looks up the output "speakers".
    const bool byDefault = uid.empty() || uid == systemTapUID;
    const std::optional<Device> output =
        byDefault ? defaultOutputDevice(env_.system)
                  : outputDevice(env_.system, std::string_view(uid).substr(tapPrefix.size()));
    if (!output) return StartError{"device-not-found", "output device not found"};

    // From here on an empty uid is replaced by the default one, so the stream factory and the
    // reported device both see a real system-output uid.
    const std::string tapUID = uid.empty() ? std::string(systemTapUID) : uid;
    std::shared_ptr<CaptureStream> stream = makeStream(tapUID);
    if (!stream)
        return StartError{"tap-unavailable", "cannot tap " + output->name + " (" + std::to_string(-ENODEV) + ")"};
    const TapResult tap = DeviceCapture::openTap(*stream, *output);
    if (tap.failure) return StartError{"tap-unavailable", *tap.failure};
    // The helper ids are recorded before the capture is tried. On success captureDevice overwrites
    // them with the ids of the running capture; on failure they are cleared below.
    aggID_ = tap.aggID;
    tapID_ = stream->tapID();
    const Device device{tap.aggID,      tapUID,       std::string(systemOutputNamePrefix) + output->name,
                        output->inputs, output->rate, std::string(kindTap)};
    if (auto error = captureDevice(stream, device, measurement, labels)) {
        // The capture already released the stream's helpers (before the gate opened), or handed
        // them to a teardown (after): nothing of the tap is ours any more.
        aggID_ = 0;
        tapID_ = 0;
        return error;
    }
    return std::nullopt;
}

// Shared last step of device and system-output starts. On an error it returns before touching any
// member, so the idle state left by stop stays intact; on success it moves the finished capture's
// parts into the fields stop later dismantles.
std::optional<StartError> NativeInput::captureDevice(std::shared_ptr<CaptureStream> stream, const Device& device,
                                                     std::int64_t measurement, std::span<const std::string> labels) {
    DeviceCapture capture(env_.gate, teardowns_, coreLock_, settings_);
    CaptureOutcome outcome = capture.capture(std::move(stream), device, measurement, labels);
    if (outcome.error) return outcome.error;
    RunningCapture& run = *outcome.capture;
    unit_ = std::move(run.stream);
    captureRes_ = std::move(run.res);
    aggID_ = run.aggID;
    tapID_ = run.tapID;
    {
        // Core, session, kind and uid change under one lock, so a reader on another thread cannot
        // pair the new core with an old session. The uid is copied because source_ takes the
        // original by move further down.
        const std::lock_guard<std::mutex> lock(coreLock_);
        core_ = run.core;
        captureSession_ = run.session;
        coreIsRerovev_ = false;
        coreUID_ = run.physicalSourceUID;
    }
    source_.deviceName = std::move(run.deviceName);
    source_.channels = run.channels;
    source_.captureChannels = run.captureChannels;
    source_.captureLabels = std::move(run.captureLabels);
    source_.measurementLabels = std::move(run.measurementLabels);
    source_.measurementIndices.assign(run.measurementIndices.begin(), run.measurementIndices.end());
    source_.captureRoleOrigin = std::move(run.captureRoleOrigin);
    source_.physicalSourceUID = std::move(run.physicalSourceUID);
    source_.sourceKind = std::move(run.sourceKind);
    sampleRate_ = run.sampleRate;
    lostCheckFrames_ = 0;
    // Without a baseline time the first captureLost poll only records one, so the stall clock does
    // not inherit anything from an earlier capture.
    lostCheckAt_.reset();
    return std::nullopt;
}

std::optional<std::string> NativeInput::captureLost(std::chrono::duration<double> now) {
    if (!unit_) return std::nullopt;
    const CaptureProgress progress = unit_->progress();
    const bool tap = source_.sourceKind == kindTap;
    // Checked before the frame count, so a capture whose reads ended is reported on the next poll
    // without waiting out the stall time.
    if (progress.failure != 0)
        return tap ? "the sound server stopped the system output capture (" + std::to_string(progress.failure) + ")"
                   : source_.deviceName + " stopped delivering audio (" + std::to_string(progress.failure) + ")";
    // Any change in the count restarts the clock, as does the first poll.
    if (!lostCheckAt_ || progress.frames != lostCheckFrames_) {
        lostCheckFrames_ = progress.frames;
        lostCheckAt_ = now;
        return std::nullopt;
    }
    // With the count last seen changing at 10.0 s, a poll at 12.9 s still returns nothing and one
    // at 13.0 s reports the loss. The time is measured from the poll that saw the change, so
    // detection can lag by up to one poll interval.
    if (now - *lostCheckAt_ < kCaptureStallAfter) return std::nullopt;
    return "no audio from " + source_.deviceName + " for " + std::to_string(kCaptureStallAfter.count()) + " s" +
           (tap ? ": the sound server does not answer" : "");
}

void NativeInput::stop() {
    // The synthetic tick and the Zadudiv pull both use the core, so they end before it is given
    // away or destroyed. coreLock_ must not be held here: both take it, and stop waits for them.
    stopSynthetic();
    stopRerovev();
    if (unit_) {
        kmc* core = nullptr;
        std::uint64_t session = 0;
        {
            // Taking core and session out together makes the readers see an idle input at once,
            // while the teardown becomes responsible for the core.
            const std::lock_guard<std::mutex> lock(coreLock_);
            core = std::exchange(core_, nullptr);
            session = std::exchange(captureSession_, 0);
        }
        auto teardown =
            std::make_shared<CaptureTeardown>(std::move(unit_), std::move(captureRes_), core, aggID_, tapID_, session);
        unit_.reset();
        captureRes_.reset();
        aggID_ = 0;
        tapID_ = 0;
        // The gate is closed before the first teardown step, so the capture thread is shut out
        // before its resources are released. A teardown that cannot finish now is parked for
        // retries on the main executor.
        env_.gate.close();
        if (!teardowns_.advanceTeardown(*teardown)) teardowns_.park(std::move(teardown));
    } else {
        const std::lock_guard<std::mutex> lock(coreLock_);
        // Without a capture unit no teardown is needed, and the core left by another source is
        // destroyed at once. The lock keeps readers from using it meanwhile.
        if (core_ != nullptr) env_.meter.destroy(core_);
        core_ = nullptr;
        captureSession_ = 0;
        aggID_ = 0;
        tapID_ = 0;
    }
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        coreIsRerovev_ = false;
        coreUID_.clear();
    }
    source_ = Source{};
}

// Settings are stored even when no core exists, so a command sent while idle takes effect on the
// next core.
void NativeInput::command(const MeterCommand& command) {
    if (!command.type) return;
    const std::string& type = *command.type;
    const std::lock_guard<std::mutex> lock(coreLock_);
    if (type == "reset") {
        if (core_ != nullptr) kmc_reset(core_);
    } else if (type == "running") {
        settings_.runningOn = command.value.value_or(true);
        if (core_ != nullptr) kmc_set_running(core_, settings_.runningOn ? 1 : 0);
    } else if (type == "layout") {
        // Nothing reaches the core; the command is only remembered as rejected.
        lastRejectedCommand_ = "layout";
    } else if (type == "features") {
        settings_.levelsOn = command.levels.value_or(false);
        if (core_ != nullptr)
            kmc_set_levels(core_, settings_.levelsOn ? 1 : 0, settings_.aes17 ? 1 : 0, settings_.rmsMs);
    } else if (type == "levels") {
        // Fields missing from the message keep their value, unlike "features", where a missing
        // flag means off. A message with only a 400 ms window leaves aes17 as it was, and all
        // three settings are sent again.
        if (command.rmsWindowMs) settings_.rmsMs = *command.rmsWindowMs;
        if (command.aes17) settings_.aes17 = *command.aes17;
        if (core_ != nullptr)
            kmc_set_levels(core_, settings_.levelsOn ? 1 : 0, settings_.aes17 ? 1 : 0, settings_.rmsMs);
    }
}

std::optional<NativeInput::Snapshot> NativeInput::takeSnapshot() {
    const std::lock_guard<std::mutex> lock(coreLock_);
    if (core_ == nullptr || captureSession_ == 0) return std::nullopt;
    const int length = kmc_take_snapshot(core_, jsonBuf_.data(), static_cast<int>(jsonBuf_.size()));
    if (length <= 0) return std::nullopt;
    // The text ends at the first NUL, so leftovers of a longer earlier snapshot in the reused
    // buffer are not returned; with no NUL the whole buffer is taken.
    const auto end = std::find(jsonBuf_.begin(), jsonBuf_.end(), '\0');
    return Snapshot{captureSession_, coreIsRerovev_ ? rerovevResetEpoch_ : 0, std::string(jsonBuf_.begin(), end)};
}

std::optional<NativeInput::HistoryStatistics> NativeInput::readHistoryStatistics() {
    HistoryStatistics result;
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        if (core_ == nullptr || captureSession_ == 0) return std::nullopt;
        if (kmc_read_history_statistics(core_, &result.point) != 1) return std::nullopt;
        result.session = captureSession_;
        result.rerovevResetEpoch = coreIsRerovev_ ? rerovevResetEpoch_ : 0;
        // The uid comes from coreUID_ and not source_, which belongs to the main thread and is not
        // covered by this lock.
        result.uid = coreUID_;
    }
    return result;
}

std::vector<std::uint8_t> NativeInput::feed(std::int64_t frames) {
    // The clamp keeps the later cast to int in range. A request for 32 frames gives 4,128 floats,
    // or 16,512 bytes; a negative one gives the 4,096 extra floats alone. Both buffers are
    // allocated outside the lock to hold it briefly.
    const std::int64_t n = std::clamp<std::int64_t>(frames, 0, 1 << 24);
    std::vector<float> floats(static_cast<std::size_t>(n + 4096), 0.0f);
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        if (core_ != nullptr) kmc_feed(core_, static_cast<int>(n), floats.data());
    }
    std::vector<std::uint8_t> bytes(floats.size() * sizeof(float));
    std::memcpy(bytes.data(), floats.data(), bytes.size());
    return bytes;
}

std::optional<std::vector<std::uint8_t>> NativeInput::analysis(std::int64_t frames) {
    const std::lock_guard<std::mutex> lock(coreLock_);
    if (core_ == nullptr) return std::nullopt;
    const int c = kmc_analysisfeed_channels(core_);
    const int f = static_cast<int>(std::clamp<std::int64_t>(frames, 32, 32768));
    // A core reporting no channels is sized as if it had one.
    const int size = kmc_maxsize_analysisfeed(c > 0 ? c : 1, f);
    if (size <= 0) return std::nullopt;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size), 0);
    const int n = kmc_take_analysisfeed(core_, buffer.data(), size, f);
    if (n <= 0) return std::nullopt;
    // Trims the buffer to the bytes written; the min keeps a larger return value from growing it
    // with padding zeros.
    buffer.resize(static_cast<std::size_t>(std::min(size, n)));
    return buffer;
}

} // namespace kirvo
