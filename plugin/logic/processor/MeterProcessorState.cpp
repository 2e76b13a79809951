/*
 * Runs the metering core on the audio thread and passes its results to the timer and the editor.
 * process meters a block and publishes snapshots, plain RMS and transport steps, which the take
 * methods read. prepare, release and requestReset work under mutex_, which process never takes;
 * instead quiesce clears armed_ and waits until audioInUse_ is 0 before the core is touched. The
 * feed and the level bank have their own flags, on which process backs off rather than waits.
 * Until prepare has succeeded, process does nothing.
 */
#include "logic/processor/MeterProcessorState.h"

#include "limits/CoreLimits.h"
#include "meter/SpeakerLayout.h"
#include "unix/OverlayDirectory.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <unistd.h>

namespace kirvo::plugin {
namespace {

// A snapshot whose per-channel vectors hold the most channels a core can have, so that copies
// into it (the exchange's slots) and level reads never allocate on the audio thread.
Snapshot reservedSnapshot() {
    Snapshot s;
    const auto n = static_cast<std::size_t>(limits::kMaxChannels);
    for (auto* v : {&s.tpMax, &s.peakMax, &s.peak, &s.tp, &s.rms, &s.loudK, &s.lv.peak, &s.lv.rms, &s.lv.vu, &s.lv.ppm1,
                    &s.lv.ppm2, &s.lv.kRms, &s.lv.kPeak, &s.lv.crest})
        v->reserve(n);
    return s;
}

// "plugin:" and 32 hex digits.
std::string freshSourceId() {
    std::random_device random;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string id = "plugin:";
    for (int i = 0; i < 32; ++i) id += kHex[random() & 15u];
    return id;
}

} // namespace

std::int32_t snapshotIntervalFor(double sampleRate) noexcept {
    // Fifty snapshots a second: 48000 Hz gives 960 samples, 44100 Hz gives 882. The floor of 32
    // also keeps the interval above zero, which the loop in process needs to move on.
    return static_cast<std::int32_t>(std::max<long>(32, std::lround(sampleRate / 50.0)));
}

MeterProcessorState::MeterProcessorState(std::string sourceId)
    : programme_(sourceId.empty() ? freshSourceId() : std::move(sourceId))
    , scratch_(reservedSnapshot())
    , snapshots_(reservedSnapshot)
    , overlayLink_(platform::overlaySocketDirectory(), ::geteuid()) {
    channelPointers_.reserve(limits::kMaxChannels);
    chunkPointers_.reserve(limits::kMaxChannels);
}

MeterProcessorState::~MeterProcessorState() {
    std::lock_guard lock(mutex_);
    quiesce();
    programme_.stopAndArchive();
    std::lock_guard feedLock(feedMutex_);
    // Set under feedMutex_, so a running readFeed or configureFeed finishes first and a later one
    // finds the feed closed.
    feedClosed_.store(true, std::memory_order_release);
}

// Returns false with metering stopped when the rate or channel count is unsupported. An unchanged
// layout keeps core and programme if the programme runs or resumes; otherwise both start anew, and
// arming comes last.
bool MeterProcessorState::prepare(double sampleRate, const std::vector<std::string>& labels) {
    std::lock_guard lock(mutex_);
    if (!limits::isSupportedSampleRate(sampleRate) || labels.size() > static_cast<std::size_t>(limits::kMaxChannels)) {
        quiesce();
        return false;
    }
    const HostInfo current = hostInfo();
    if (!forceRestart_ && core_ && sampleRate == current.sampleRate && labels == current.labels &&
        (programme_.runningHere() || programme_.resume())) {
        // The same layout again: metering and its programme go on where they were.
        armed_.store(true, std::memory_order_release);
        return true;
    }
    // The old core is replaced only after the audio thread has left it and the programme, which
    // was given its address by startProgramme, has been stopped.
    quiesce();
    programme_.stopAndArchive();

    const int channels = std::max(1, static_cast<int>(labels.size()));
    std::vector<double> weights = weightsFor(labels);
    // With no labels, channels is 1 while the weights come from an empty list; a count that
    // differs is replaced by the default layout's weights.
    if (weights.size() != static_cast<std::size_t>(channels)) weights = weightsFor(defaultLayout(channels));
    core_ = std::make_unique<MeterCore>(sampleRate, channels, &weights);
    core_->reset();
    core_->running = running_.load(std::memory_order_relaxed) && !sync_.paused.load(std::memory_order_relaxed);

    snapshotInterval_ = snapshotIntervalFor(sampleRate);
    samplesSinceSnapshot_ = 0;
    channelPointers_.assign(static_cast<std::size_t>(channels), nullptr);
    chunkPointers_.assign(static_cast<std::size_t>(channels), nullptr);

    configureFeed(sampleRate, labels);
    rebuildBank();

    core_->snapshot(scratch_);
    {
        SpinFlagScope levels(levelLock_);
        scratch_.hasLevels = bank_ != nullptr;
        if (bank_) bank_->read(scratch_.lv);
    }
    snapshots_.seed(scratch_);

    stepper_.clear();
    publishEmptyStep();
    {
        SpinFlagScope info(hostInfoLock_);
        hostInfo_.sampleRate = sampleRate;
        hostInfo_.channels = channels;
        hostInfo_.labels = labels;
    }
    // Raised before the overlay frame is published, since the link drops frames whose layout
    // version is not the current one.
    layoutVersion_.fetch_add(1, std::memory_order_acq_rel);
    overlayFeed_.publish(scratch_, layoutVersion(), MeterTransportStep{});
    // Must come before publishPlainRms, which stamps the running programme's generation into the
    // reading.
    programme_.startProgramme(core_.get(), sampleRate, channels, labels);
    publishPlainRms();
    forceRestart_ = false;
    // The release store pairs with the acquire load in process, which thus sees everything set up
    // above.
    armed_.store(true, std::memory_order_release);
    return true;
}

void MeterProcessorState::release() {
    std::lock_guard lock(mutex_);
    quiesce();
    // A suspended programme can go on if prepare finds the same layout; with a forced restart
    // pending prepare would not resume it, so it is archived now.
    if (forceRestart_)
        programme_.stopAndArchive();
    else
        programme_.suspend();
}

void MeterProcessorState::quiesce() noexcept {
    // Sequentially consistent order matters: process raises audioInUse_ and then reads armed_,
    // while quiesce clears armed_ and then reads audioInUse_, so at least one side sees the other.
    armed_.store(false, std::memory_order_seq_cst);
    // A block increments audioInUse before it re-checks armed: after this wait none is inside and
    // none can enter until armed is set again.
    while (audioInUse_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    // A new audio path is a new run for the overlay host.
    overlayFeed_.advanceEpoch();
}

void MeterProcessorState::configureFeed(double sampleRate, const std::vector<std::string>& labels) {
    std::lock_guard lock(feedMutex_);
    if (feedClosed_.load(std::memory_order_acquire)) {
        feedConfigured_.store(false, std::memory_order_release);
        return;
    }
    // process skips the feed while this is set, so it cannot keep taking feedBusy_ and the wait
    // below ends.
    feedConfiguring_.store(true, std::memory_order_seq_cst);
    while (feedBusy_.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    feedConfigured_.store(feed_.configure(labels, sampleRate), std::memory_order_release);
    feedBusy_.store(false, std::memory_order_release);
    feedConfiguring_.store(false, std::memory_order_release);
}

void MeterProcessorState::rebuildBank() {
    // Allocated and configured before levelLock_ is taken, so the lock is held just for the swap;
    // a block that meets it goes without levels.
    std::unique_ptr<LevelBank> bank;
    if (levelsEnabled_.load(std::memory_order_relaxed) && core_) {
        bank = std::make_unique<LevelBank>(core_->sampleRate(), std::max(1, core_->channels()));
        bank->configure(LevelBank::Options{});
        bank->configure(levelOptions_);
    }
    {
        SpinFlagScope levels(levelLock_);
        bank_.swap(bank);
    }
    // The old bank is destroyed here, outside the lock.
}

void MeterProcessorState::setLevels(bool enabled, const LevelBank::Options& options) {
    std::lock_guard lock(mutex_);
    levelsEnabled_.store(enabled, std::memory_order_relaxed);
    levelOptions_ = options;
    rebuildBank();
}

void MeterProcessorState::setLevelsEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    if (levelsEnabled_.exchange(enabled, std::memory_order_relaxed) != enabled) rebuildBank();
}

void MeterProcessorState::setLevelOptions(const LevelBank::Options& options) {
    std::lock_guard lock(mutex_);
    // Kept even while levels are off; setLevelsEnabled builds the bank from these options later.
    levelOptions_ = options;
    if (levelsEnabled_.load(std::memory_order_relaxed)) rebuildBank();
}

bool MeterProcessorState::readFeed(int frames, AnalysisSnapshot& out, int& channels) {
    std::lock_guard lock(feedMutex_);
    channels = 0;
    if (!feedConfigured_.load(std::memory_order_acquire) || feedClosed_.load(std::memory_order_acquire)) return false;
    channels = feed_.channels();
    feed_.snapshot(frames, out);
    return true;
}

void MeterProcessorState::publishEmptyStep() {
    transportSteps_.publish(MeterTransportStep{});
}

void MeterProcessorState::publishPlainRms() noexcept {
    const PlainRmsCapture capture = core_->capturePlainRms();
    PlainRmsReading& reading = plainRms_.writeSlot();
    reading.sourceSequence = capture.epoch;
    reading.sourceCaptureEnd = capture.captureEnd;
    // -144 only fills the field when nothing was recorded; capturePlainRmsJson looks at valid
    // first.
    reading.db = capture.recorded ? capture.db : -144.0f;
    reading.valid = capture.recorded;
    const owner::ProgrammeOwner* running = programme_.runningOwner();
    // 0 stands for no running programme and never matches in livePlainRms, which refuses a live
    // generation of 0.
    reading.liveGeneration = running != nullptr ? running->producerGeneration() : 0;
    plainRms_.publish();
}

void MeterProcessorState::publishSnapshot(bool levelsHeld, const MeterTransportStep& step) noexcept {
    core_->snapshot(scratch_);
    // rebuildBank may swap bank_ unless the caller holds levelLock_, so levelsHeld is tested
    // before the pointer is read.
    scratch_.hasLevels = levelsHeld && bank_ != nullptr;
    if (scratch_.hasLevels) bank_->read(scratch_.lv);
    snapshots_.publish(scratch_);
    overlayFeed_.publish(scratch_, layoutVersion_.load(std::memory_order_relaxed), step);
    snapshotsPublished_.fetch_add(1, std::memory_order_relaxed);
}

void MeterProcessorState::process(const float* const* channels, int channelCount, int frames,
                                  const HostPosition& host) noexcept {
    if (!armed_.load(std::memory_order_acquire)) return;
    audioInUse_.fetch_add(1, std::memory_order_seq_cst);
    // armed_ may have been cleared between the first test and the increment; without this second
    // look a block could enter after quiesce had seen 0.
    if (!armed_.load(std::memory_order_seq_cst) || !core_) {
        audioInUse_.fetch_sub(1, std::memory_order_release);
        return;
    }

    if (projectClock_.take()) clockReading_ = projectClock_.readSlot();
    const bool paused = sync_.apply(host);
    core_->running = running_.load(std::memory_order_relaxed) && !paused;
    MeterTransportStep& step = transportSteps_.writeSlot();
    // Done before core_->process runs, so the step gets the core's capture position from the start
    // of the block.
    step = stepper_.step(core_->capturePosition, frames, core_->epoch(), host, clockReading_);
    programme_.feedBlock(step, frames);
    transportSteps_.publish();

    const auto metered = channelPointers_.size();
    // Channels the host does not supply become null and those beyond the core's count are ignored,
    // so the list keeps the core's size.
    for (std::size_t i = 0; i < metered; ++i)
        channelPointers_[i] =
            channels != nullptr && i < static_cast<std::size_t>(std::max(0, channelCount)) ? channels[i] : nullptr;

    // The exchange comes last, so feedBusy_ is taken only when a push follows. If the feed is
    // busy, this block is not pushed; the audio thread does not wait.
    if (!feedClosed_.load(std::memory_order_acquire) && !feedConfiguring_.load(std::memory_order_acquire) &&
        feedConfigured_.load(std::memory_order_acquire) && !feedBusy_.exchange(true, std::memory_order_acquire)) {
        feed_.push(channelPointers_.data(), static_cast<int>(metered), frames, std::nullopt, 0, std::nullopt,
                   std::nullopt);
        feedBusy_.store(false, std::memory_order_release);
    }

    if (frames > 0) {
        // Tried, not awaited: if rebuildBank holds the lock, the block is metered without levels
        // and its snapshots say so through hasLevels.
        const bool held = levelLock_.tryEnter();
        LevelBank* bank = held ? bank_.get() : nullptr;
        int offset = 0;
        while (offset < frames) {
            // A chunk ends at the snapshot interval or the block's end, whichever comes first.
            // With interval 960 and blocks of 512, the first block leaves 512 counted; the second
            // runs 448, publishes, then runs 64.
            const int chunk = std::min(snapshotInterval_ - samplesSinceSnapshot_, frames - offset);
            for (std::size_t i = 0; i < metered; ++i)
                chunkPointers_[i] = channelPointers_[i] != nullptr ? channelPointers_[i] + offset : nullptr;
            core_->process(chunkPointers_.data(), chunk);
            if (bank != nullptr) bank->process(chunkPointers_.data(), chunk);
            samplesSinceSnapshot_ += chunk;
            offset += chunk;
            if (samplesSinceSnapshot_ >= snapshotInterval_) {
                samplesSinceSnapshot_ = 0;
                publishSnapshot(held, step);
            }
        }
        publishPlainRms();
        if (held) levelLock_.exit();
    }
    audioInUse_.fetch_sub(1, std::memory_order_release);
}

void MeterProcessorState::requestReset() {
    std::lock_guard lock(mutex_);
    // Read before quiesce clears it; it decides below whether metering starts again or stays
    // stopped.
    const bool wasArmed = armed_.load(std::memory_order_acquire);
    quiesce();
    programme_.reset();
    if (core_) {
        core_->reset();
        core_->running = running_.load(std::memory_order_relaxed) && !sync_.paused.load(std::memory_order_relaxed);
        core_->snapshot(scratch_);
        {
            SpinFlagScope levels(levelLock_);
            scratch_.hasLevels = bank_ != nullptr;
            if (bank_) {
                bank_->reset();
                bank_->read(scratch_.lv);
            }
        }
        snapshots_.publish(scratch_);
        overlayFeed_.publish(scratch_, layoutVersion(), MeterTransportStep{});
        stepper_.clear();
        publishEmptyStep();
    }
    if (wasArmed && core_) {
        const HostInfo info = hostInfo();
        programme_.startProgramme(core_.get(), info.sampleRate, info.channels, info.labels);
        publishPlainRms();
        armed_.store(true, std::memory_order_release);
    }
}

void MeterProcessorState::publishProjectClock(const ProjectClockReading& reading) {
    projectClock_.publish(reading);
}

void MeterProcessorState::timerTick() {
    // Taken before the reset, so a request the audio thread makes meanwhile is not lost.
    if (sync_.resetPending.exchange(false, std::memory_order_relaxed)) requestReset();
    overlayLink_.service(overlayFeed_, armed_.load(std::memory_order_acquire), layoutVersion(),
                         [this] { return hostInfo(); });
}

const Snapshot& MeterProcessorState::takeSnapshot() noexcept {
    snapshots_.take();
    return snapshots_.readSlot();
}

const PlainRmsReading& MeterProcessorState::takePlainRms() noexcept {
    plainRms_.take();
    return plainRms_.readSlot();
}

const MeterTransportStep& MeterProcessorState::takeTransportStep() noexcept {
    transportSteps_.take();
    return transportSteps_.readSlot();
}

ProgrammeArchiveIdentity MeterProcessorState::programmeIdentity() {
    std::lock_guard lock(mutex_);
    return programme_.programmeArchiveIdentity();
}

// Gives the newest reading only if identity names the programme running right now; mutex_ keeps
// prepare and release from changing it meanwhile.
std::optional<PlainRmsReading> MeterProcessorState::livePlainRms(const ProgrammeArchiveIdentity& identity) {
    std::lock_guard lock(mutex_);
    if (identity.sourceId.empty() || identity.archiveEpoch == 0 || identity.liveGeneration == 0) return std::nullopt;
    const owner::ProgrammeOwner* running = programme_.runningOwner();
    if (!armed_.load(std::memory_order_acquire) || running == nullptr) return std::nullopt;
    if (programme_.sourceId() != identity.sourceId || running->sourceId() != identity.sourceId ||
        programme_.archiveEpoch() != identity.archiveEpoch || running->producerGeneration() != identity.liveGeneration)
        return std::nullopt;
    plainRms_.take();
    const PlainRmsReading& reading = plainRms_.readSlot();
    // The buffer can still hold a reading published under an earlier programme: generation 4 in
    // the reading against 5 running gives nothing.
    if (reading.liveGeneration != running->producerGeneration()) return std::nullopt;
    return reading;
}

HostInfo MeterProcessorState::hostInfo() const {
    // Takes hostInfoLock_ alone, so prepare and requestReset can call this while they hold mutex_.
    SpinFlagScope info(hostInfoLock_);
    return hostInfo_;
}

} // namespace kirvo::plugin
