// NativeInput: the start, stem delay and stop of a Zadudiv source. The pull is in
// NativeInputRerovevPull.cpp.

#include "input/NativeInput.h"
#include "input/exec/RepeatingTimer.h"
#include "input/exec/SerialQueue.h"

namespace kirvo {

namespace {

using StartError = NativeInput::StartError;
using Room = RerovevRoomClient;

StartError selectionInvalid(std::string message) {
    return {"selection-invalid", std::move(message)};
}

// Zero and kMaxStemDelayMs itself are both accepted, but a value between two steps is refused, not
// rounded. The start and the later setter share this check.
bool validStemDelay(std::int64_t delayMs) {
    return delayMs >= 0 && delayMs <= NativeInput::kMaxStemDelayMs && delayMs % NativeInput::kStemDelayStepMs == 0;
}

} // namespace

void NativeInput::setRerovevHooks(RerovevHooks hooks) {
    rerovevHooks_ = std::move(hooks);
}

std::chrono::nanoseconds NativeInput::rerovevNow() const {
    return env_.rerovevQueue->clock().now();
}

// A LAN uid is answered by the hook alone, before the room is looked at, so LAN sources resolve
// even without a room. The automatic uid stands for whatever localMaster gives, which is why the
// start stores source->uid and not the uid it was asked for.
std::optional<Room::Source> NativeInput::resolveRerovev(const std::string& uid) const {
    if (uid.starts_with(Room::lanPrefix)) return rerovevHooks_.lanSource ? rerovevHooks_.lanSource(uid) : std::nullopt;
    if (env_.room == nullptr) return std::nullopt;
    if (uid == Room::autoLocalUID) return env_.room->localMaster();
    return env_.room->source(uid);
}

// For LAN sources, only a group can be delayed. For shared ones the wire route must parse and be
// of kind 's' or 'g', so a route of kind 'm' takes no delay.
bool NativeInput::canDelayStem(const Room::Source& source) {
    if (source.lan) return source.isGroup;
    const auto route = Room::sharedWireRoute(source.uid);
    return route && source.shared && (route->kind == 's' || route->kind == 'g');
}

// Gives nothing on success. Every refusal returns before rerovev_, source_ and core_ are written,
// so a failed start leaves them as they were.
std::optional<StartError> NativeInput::startRerovev(const std::string& uid, std::int64_t measurement,
                                                    std::span<const std::string> given, std::int64_t stemDelayMs) {
    const bool autoLocal = uid == Room::autoLocalUID;
    // Without a receiver queue the source stays absent and the start is refused here, which lets
    // the later steps use the queue unchecked.
    std::optional<Room::Source> source = env_.rerovevQueue ? resolveRerovev(uid) : std::nullopt;
    if (!source) {
        if (autoLocal) return StartError{"rerovev-local-waiting", "Start a Master Zadudiv on this computer."};
        return StartError{"rerovev-offline", "the selected Zadudiv source is offline"};
    }

    const auto C = static_cast<std::int64_t>(source->labels.size());
    // The automatic source may have fewer channels than were asked for. With measurement 6 and C =
    // 2 it becomes 0, and so M = 2; for other sources the 6 goes to measurementProblem unchanged.
    if (autoLocal && measurement > C) measurement = 0;
    if (auto problem = measurementProblem(measurement, C)) return selectionInvalid(std::move(*problem));
    const std::int64_t M = measurement > 0 ? measurement : C;
    std::vector<std::int32_t> indices;
    // The first M channels are measured: with C = 8 and M = 2 the indices are 0 and 1.
    for (std::int64_t i = 0; i < M; ++i) indices.push_back(static_cast<std::int32_t>(i));
    const bool userLayout = !given.empty();
    std::vector<std::string> labels =
        userLayout ? std::vector<std::string>(given.begin(), given.end())
                   : std::vector<std::string>(source->labels.begin(), source->labels.begin() + M);
    // Both layouts are checked because each is joined into one string for the core. A layout from
    // the caller must also name exactly M channels.
    if (static_cast<std::int64_t>(labels.size()) != M || labelProblem(source->labels) || csvProblem(source->labels) ||
        labelProblem(labels) || csvProblem(labels))
        return selectionInvalid("Zadudiv channel layout is invalid");

    LevelSettings settings;
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        if (syntheticSession_ >= syntheticSessionLimit())
            return StartError{"session-exhausted", "receiver session counter exhausted"};
        settings = settings_;
    }

    kmc* core = env_.meter.createWithCapture(static_cast<int>(C), joinLabels(source->labels).c_str(), indices.data(),
                                             static_cast<int>(M), joinLabels(labels).c_str(), source->rate);
    if (core == nullptr) return StartError{"core-alloc-failed", "Zadudiv receiver core allocation failed"};
    // The new core is not in core_ yet, so it can be set up without coreLock_.
    env_.meter.setLevels(core, settings.levelsOn ? 1 : 0, settings.aes17 ? 1 : 0, settings.rmsMs);
    env_.meter.setRunning(core, settings.runningOn ? 1 : 0);

    RerovevState state;
    state.capacityFrames = source->shared || source->lan ? Room::maximumWireFrames : RerovevState::kLocalCapacityFrames;
    state.buffers.assign(static_cast<std::size_t>(C), std::vector<float>(state.capacityFrames, 0.0f));
    // Moving a std::vector keeps its storage, so these pointers still fit once the state is moved.
    // Resizing a buffer later would leave them dangling.
    for (auto& buffer : state.buffers) state.pointers.push_back(buffer.data());
    // A delay that is out of range or unsupported by the source is ignored and does not stop the
    // start. Setting the wanted and applied values alike keeps the first window from looking like
    // a delay change.
    if (canDelayStem(*source) && validStemDelay(stemDelayMs)) {
        state.stemDelayMs = stemDelayMs;
        state.appliedLocalStemDelayMs = stemDelayMs;
    }
    state.roomResetSerial = env_.room ? env_.room->roomResetSerial(source->uid) : std::nullopt;
    // Counting from the start gives the source kRerovevStallAfter to deliver its first window
    // before a stall is reported.
    state.lastAdvanceAt = rerovevNow();
    state.unavailableStatus = "idle";
    state.source = source;
    rerovev_ = std::move(state);

    source_.deviceName = source->name;
    sampleRate_ = source->rate;
    source_.sourceKind = std::string(kindRerovev);
    source_.physicalSourceUID = source->uid;
    source_.captureChannels = C;
    source_.captureLabels = source->labels;
    source_.channels = M;
    source_.measurementLabels = std::move(labels);
    source_.measurementIndices.assign(indices.begin(), indices.end());
    source_.captureRoleOrigin = userLayout ? "user-layout" : "rerovev-source";
    {
        const std::lock_guard<std::mutex> lock(coreLock_);
        // Core, session number and reset epoch change under one lock, so a reader holding it never
        // pairs the new core with the old session.
        syntheticSession_ += 1;
        core_ = core;
        captureSession_ = syntheticSession_;
        rerovevResetEpoch_ = 0;
        coreIsRerovev_ = true;
        coreUID_ = source->uid;
    }

    // Created last, because a pull needs the state and the core. The weak pointer keeps the timer
    // from holding this object alive.
    rerovevTimer_ = std::make_unique<RepeatingTimer>(*env_.rerovevQueue, std::chrono::nanoseconds{0},
                                                     kRerovevPullPeriod, [weak = weak_from_this()] {
                                                         if (const auto self = weak.lock()) self->pullRerovev();
                                                     });
    return std::nullopt;
}

void NativeInput::setRerovevStemDelay(const std::string& uid, std::uint64_t session, std::int64_t delayMs) {
    if (!validStemDelay(delayMs) || env_.rerovevQueue == nullptr) return;
    env_.rerovevQueue->async([weak = weak_from_this(), uid, session, delayMs] {
        const auto self = weak.lock();
        if (!self) return;
        const auto& source = self->rerovev_.source;
        // Checked on the queue, since the source may have changed after the call. Only the wanted
        // delay is stored; the next pull passes it on when it takes a window.
        if (!source || !canDelayStem(*source) || source->uid != uid || self->currentSession() != session) return;
        self->rerovev_.stemDelayMs = delayMs;
    });
}

std::uint64_t NativeInput::currentRerovevResetEpoch() const {
    const std::lock_guard<std::mutex> lock(coreLock_);
    return coreIsRerovev_ ? rerovevResetEpoch_ : 0;
}

// The timer doubles as the running flag, so a second stop does nothing. Clearing the timeline
// raises its ticket, which makes a paging task already under way give up at its next check.
void NativeInput::stopRerovev() {
    if (!rerovevTimer_) return;
    clearRerovevTimeline();
    rerovevTimer_->cancel();
    rerovevTimer_.reset();
    // A pull in progress finishes before its buffers go.
    env_.rerovevQueue->sync([] {});
    rerovev_ = RerovevState{};
}

} // namespace kirvo
