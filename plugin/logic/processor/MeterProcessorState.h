#pragma once

#include "common/HostInfo.h"
#include "common/ProjectClock.h"
#include "common/SpinFlag.h"
#include "common/TripleBuffer.h"
#include "feed/AnalysisFeed.h"
#include "levels/LevelBank.h"
#include "logic/overlay/ExternalOverlayFeed.h"
#include "logic/overlay/ExternalOverlayLink.h"
#include "logic/programme/ProgrammeLifecycle.h"
#include "logic/transport/TransportStep.h"
#include "meter/MeterCore.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::plugin {

/// The newest plain (unweighted) RMS of all channels, published after every block.
struct PlainRmsReading {
    std::uint64_t sourceSequence = 0;  ///< the meter core's epoch
    std::int64_t sourceCaptureEnd = 0; ///< samples the core has processed
    float db = -144.0f;
    bool valid = false;
    std::uint64_t liveGeneration = 0; ///< the running programme's generation, 0 without one
};

/// The meter plug-in's metering path without JUCE: the meter core, the level bank, the analysis
/// feed and the transport step per block on the audio thread, and what the message thread reads,
/// through three-slot exchanges, and the programme history of the track (ProgrammeLifecycle).
///
/// Threads: process() on the audio thread only (no lock, no wait, no allocation after prepare);
/// everything else on the message thread.
/// Samples between two published snapshots: 20 ms of audio, at least 32.
std::int32_t snapshotIntervalFor(double sampleRate) noexcept;

class MeterProcessorState {
public:
    /// `sourceId` names the track's programmes; empty makes a fresh random one.
    explicit MeterProcessorState(std::string sourceId = {});
    ~MeterProcessorState();
    MeterProcessorState(const MeterProcessorState&) = delete;
    MeterProcessorState& operator=(const MeterProcessorState&) = delete;

    /// Builds (or keeps, for the same rate and labels) the metering for a layout and arms the
    /// audio path. `labels` has one entry per channel. False, with the audio path left disarmed
    /// (blocks pass unmetered), for a rate outside 8,000 … 192,000 Hz or more than 32 channels.
    bool prepare(double sampleRate, const std::vector<std::string>& labels);
    /// Disarms the audio path, waits until no block is inside and parks the programme (stops it
    /// after a restore, or when it cannot be parked).
    void release();
    /// A state restore: the next prepare starts a new programme even for the same layout.
    void forceRestart() {
        std::lock_guard lock(mutex_);
        forceRestart_ = true;
        programme_.noteRestore();
    }

    /// A restored project state: the next prepare starts a new programme of the restored identity.
    void restoreHistory(ProgrammeLifecycle::RestoredHistory restored) {
        std::lock_guard lock(mutex_);
        programme_.restoreHistory(std::move(restored));
        forceRestart_ = true;
    }
    void restoreIdentity(const std::string& sourceId, std::uint64_t nextGeneration) {
        std::lock_guard lock(mutex_);
        programme_.restoreIdentity(sourceId, nextGeneration);
        forceRestart_ = true;
    }

    /// The programme history under the processor mutex (message thread).
    struct ProgrammeScope {
        std::unique_lock<std::mutex> lock;
        ProgrammeLifecycle& programme;
        ProgrammeLifecycle* operator->() const noexcept { return &programme; }
    };
    ProgrammeScope lockProgramme() { return {std::unique_lock(mutex_), programme_}; }
    /// Each editor's own ticket, 1 for the first: it names the owner of the programme read slot.
    std::uint64_t takeEditorTicket() noexcept { return editorCounter_.fetch_add(1, std::memory_order_relaxed); }
    /// Meters one block. `channels` holds `channelCount` pointers of `frames` samples.
    void process(const float* const* channels, int channelCount, int frames, const HostPosition& host) noexcept;
    /// The meter reset: measurements restart, the transport starts anew.
    void requestReset();

    /// Message thread, every 20 ms (after publishing the project clock): runs a reset the audio
    /// thread asked for and sends the newest overlay frame.
    void timerTick();
    /// Message thread: publishes a project clock reading to the audio thread.
    void publishProjectClock(const ProjectClockReading& reading);

    // The editor's reads (message thread). Each take returns the newest published value.
    const Snapshot& takeSnapshot() noexcept;
    const PlainRmsReading& takePlainRms() noexcept;
    const MeterTransportStep& takeTransportStep() noexcept;
    /// The newest snapshot or transport step when one came since the last take; else null.
    const Snapshot* takeFreshSnapshot() noexcept { return snapshots_.take() ? &snapshots_.readSlot() : nullptr; }
    const MeterTransportStep* takeFreshTransportStep() noexcept {
        return transportSteps_.take() ? &transportSteps_.readSlot() : nullptr;
    }
    /// The programme identity the page pins its reads to (under the processor mutex).
    ProgrammeArchiveIdentity programmeIdentity();
    /// The newest plain-RMS reading, when `identity` names the programme running here and the
    /// reading is of that programme; else nothing.
    std::optional<PlainRmsReading> livePlainRms(const ProgrammeArchiveIdentity& identity);
    HostInfo hostInfo() const;
    int layoutVersion() const noexcept { return layoutVersion_.load(std::memory_order_acquire); }

    // The editor's settings (message thread).
    void setRunning(bool running) noexcept { running_.store(running, std::memory_order_relaxed); }
    void setTransportSync(RerovevTransportSync::Mode mode) noexcept {
        sync_.mode.store(mode, std::memory_order_relaxed);
    }
    RerovevTransportSync::Mode transportSync() const noexcept { return sync_.mode.load(std::memory_order_relaxed); }
    void setLevels(bool enabled, const LevelBank::Options& options);
    /// The page's level-meter switch: the bank is rebuilt only when the switch changes.
    void setLevelsEnabled(bool enabled);
    /// The page's level options: kept, and applied at once only while the level meters are on.
    void setLevelOptions(const LevelBank::Options& options);
    bool levelsEnabled() const noexcept { return levelsEnabled_.load(std::memory_order_relaxed); }
    /// The newest `frames` frames of the analysis feed and its channel count, under the feed lock
    /// (any thread); false while the feed is not configured or closed.
    bool readFeed(int frames, AnalysisSnapshot& out, int& channels);
    bool feedConfigured() const noexcept { return feedConfigured_.load(std::memory_order_acquire); }

    // For tests and the editor.
    int snapshotInterval() const noexcept { return snapshotInterval_; }
    std::int32_t samplesSinceSnapshot() const noexcept { return samplesSinceSnapshot_; }
    std::uint64_t snapshotsPublished() const noexcept { return snapshotsPublished_.load(std::memory_order_relaxed); }
    bool paused() const noexcept { return sync_.paused.load(std::memory_order_relaxed); }
    bool resetPending() const noexcept { return sync_.resetPending.load(std::memory_order_relaxed); }
    /// The analysis feed (its reader side; one reader at a time).
    AnalysisFeed& analysisFeed() noexcept { return feed_; }
    /// The overlay host's live frames and the connection that carries them.
    ExternalOverlayFeed& overlayFeed() noexcept { return overlayFeed_; }
    ExternalOverlayLink& overlayLink() noexcept { return overlayLink_; }

private:
    void quiesce() noexcept;
    void rebuildBank();
    void configureFeed(double sampleRate, const std::vector<std::string>& labels);
    void publishEmptyStep();
    void publishPlainRms() noexcept;
    void publishSnapshot(bool levelsHeld, const MeterTransportStep& step) noexcept;

    std::mutex mutex_; ///< the processor mutex: prepare, release, reset
    std::atomic<bool> armed_{false};
    std::atomic<std::int32_t> audioInUse_{0};
    std::atomic<bool> running_{true};
    TransportSync sync_;

    std::unique_ptr<MeterCore> core_;
    ProgrammeLifecycle programme_; ///< after the core: its owners go before the core they observe
    bool forceRestart_ = false;
    std::int32_t snapshotInterval_ = 960;
    std::int32_t samplesSinceSnapshot_ = 0;
    std::vector<const float*> channelPointers_; ///< the block's channels (null: absent)
    std::vector<const float*> chunkPointers_;   ///< the same, advanced to the current chunk

    std::unique_ptr<LevelBank> bank_;
    SpinFlag levelLock_; ///< guards bank_ and the bank's state
    std::atomic<bool> levelsEnabled_{false};
    LevelBank::Options levelOptions_;

    AnalysisFeed feed_;
    std::mutex feedMutex_;
    std::atomic<bool> feedBusy_{false};
    std::atomic<bool> feedConfiguring_{false};
    std::atomic<bool> feedClosed_{false};
    std::atomic<bool> feedConfigured_{false};

    mutable SpinFlag hostInfoLock_;
    HostInfo hostInfo_;
    std::atomic<int> layoutVersion_{0};

    Snapshot scratch_;
    TripleBuffer<Snapshot> snapshots_;
    TripleBuffer<PlainRmsReading> plainRms_;
    TripleBuffer<MeterTransportStep> transportSteps_;
    TripleBuffer<ProjectClockReading> projectClock_;
    std::atomic<std::uint64_t> snapshotsPublished_{0};
    std::atomic<std::uint64_t> editorCounter_{1};

    ExternalOverlayFeed overlayFeed_;
    ExternalOverlayLink overlayLink_;

    TransportStepper stepper_;         ///< audio thread
    ProjectClockReading clockReading_; ///< audio thread: the newest reading taken
};

} // namespace kirvo::plugin
