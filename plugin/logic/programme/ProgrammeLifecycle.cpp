/*
 * Takes a programme through start, suspend, resume, stop and reset while keeping the archive in
 * step. Start and resume append an empty record and remember it in liveArchiveIndex_; stop or
 * suspend later moves the segment and results into that record. The owner sits in owner_ while
 * running and in suspendedOwner_ while parked. When a programme leaves owner_, liveProgrammeLeft()
 * prunes the archive and raises the epoch, so reads pinned to the old state no longer match. The
 * audio side only passes clock and transport data to the running owner.
 */
#include "logic/programme/ProgrammeLifecycle.h"

#include <cmath>
#include <limits>

namespace kirvo::plugin {
namespace {

// Default for clock_. A steady clock does not jump when the system time is changed, so differences
// between two readings stay meaningful.
std::int64_t steadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// "L" at position 1 measures as "L#1"; a channel without a label as "Ch3#3".
std::vector<std::string> measurementLabels(int channels, const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(channels));
    for (int i = 0; i < channels; ++i) {
        const std::string position = std::to_string(i + 1);
        const std::string base =
            static_cast<std::size_t>(i) < labels.size() ? labels[static_cast<std::size_t>(i)] : "Ch" + position;
        // The position keeps repeated labels apart: two channels both named "L" become "L#1" and
        // "L#2".
        out.push_back(base + "#" + position);
    }
    return out;
}

} // namespace

ProgrammeArchiveRecord ProgrammeLifecycle::newRecord() const {
    // Holds no segment, so kept() is false for it; only the reserved index protects it from
    // pruning while the programme runs.
    ProgrammeArchiveRecord record;
    record.sourceId = sourceId_;
    return record;
}

ProgrammeLifecycle::ProgrammeLifecycle(std::string sourceId) : sourceId_(std::move(sourceId)), clock_(steadyNowNs) {}

ProgrammeLifecycle::~ProgrammeLifecycle() {
    // Owners must be stopped before they go; the archive goes before them.
    if (owner_) owner_->stop();
    if (suspendedOwner_) suspendedOwner_->stop();
    archive_.clear();
}

bool ProgrammeLifecycle::runningHere() const noexcept {
    // The owner keeps the source id it was started with, while sourceId_ can be replaced by a
    // restore, so the two may differ. A faulted owner still counts, which lets suspend() try to
    // park it.
    return owner_ && owner_->sourceId() == sourceId_ &&
           (owner_->state() == owner::kOwnerRunning || owner_->state() == owner::kOwnerFaulted);
}

bool ProgrammeLifecycle::suspendedHere() const noexcept {
    return suspendedOwner_ && suspendedOwner_->sourceId() == sourceId_;
}

std::uint64_t ProgrammeLifecycle::liveGeneration() const noexcept {
    // Generations are numbered from 1, so 0 means that no programme of this source is live.
    return owner_ && owner_->sourceId() == sourceId_ ? owner_->producerGeneration() : 0;
}

ProgrammeArchiveRecord* ProgrammeLifecycle::reservedRecord() noexcept {
    return liveArchiveIndex_ >= 0 && static_cast<std::size_t>(liveArchiveIndex_) < archive_.size()
               ? &archive_[static_cast<std::size_t>(liveArchiveIndex_)]
               : nullptr;
}

void ProgrammeLifecycle::liveProgrammeLeft() {
    retireTimelineReadLocked_();
    // Cleared before pruning, so the record just filled falls under the limit like the others. The
    // epoch rises after pruning and thus stands for the final archive.
    liveArchiveIndex_ = -1;
    pruneProgrammeArchive(archiveLimitSeconds_);
    raiseEpoch();
    dropHeldLiveSnapshot();
}

void ProgrammeLifecycle::applyLoss(const ProgrammeLoss& loss) noexcept {
    historyIncomplete_ = historyIncomplete_ || loss.incomplete;
    historyDropped_ = historyDropped_ || loss.dropped;
}

bool ProgrammeLifecycle::pruneProgrammeArchive(double limitSeconds) {
    // Written as a negated comparison so that NaN is refused too; limitSeconds < 0.0 would let it
    // through.
    if (!(limitSeconds >= 0.0)) return false;
    // The qualifier is needed because the member of the same name hides the free function. The
    // index goes in by address so it follows the reserved record when earlier ones are removed.
    if (plugin::pruneProgrammeArchive(archive_, sourceId_, limitSeconds, &liveArchiveIndex_)) historyDropped_ = true;
    return true;
}

// An earlier programme must be stopped or parked first, since a successful start overwrites both
// owner_ and the reserved index.
bool ProgrammeLifecycle::startProgramme(MeterCore* core, double sampleRate, int channels,
                                        const std::vector<std::string>& labels) {
    // At the largest value the increment below would wrap to 0, which stands for no programme.
    if (core == nullptr || nextGeneration_ == std::numeric_limits<std::uint64_t>::max()) {
        historyIncomplete_ = true;
        return false;
    }
    try {
        // Reserved before the owner exists, so a later stop only moves data in and cannot fail for
        // lack of an archive slot.
        archive_.push_back(newRecord());
    } catch (const std::bad_alloc&) {
        historyIncomplete_ = true;
        return false;
    }
    liveArchiveIndex_ = static_cast<int>(archive_.size()) - 1;

    owner::Config config;
    config.envelope.sourceId = sourceId_;
    // The number is used up even when the start fails: if generation 5 does not start, the next
    // attempt is 6, so no two attempts share one.
    config.envelope.producerGeneration = nextGeneration_++;
    config.envelope.sampleRate = sampleRate;
    config.envelope.channels = static_cast<std::uint32_t>(channels);
    config.envelope.measurementLabels = measurementLabels(channels, labels);
    config.profile = owner::Config::Extended24h;
    config.capacity = CapacityOptions{0, 0, 0, 0, 536870912};
    config.drainQuota = 256;
    config.cmdQuota = 8;
    config.waitMs = 10;
    config.cmdSlots = 16;
    config.resultSlots = 16;
    config.flushDeadlineMs = 1000;
    config.clockHistory = true;
    // Runs after the defaults and before the owner is made, so it can override any of them.
    if (configureOwner_) configureOwner_(config);

    auto made = owner::ProgrammeOwner::make(*core, config);
    if (made && made->start().code == 0) {
        owner_ = std::move(made);
        return true;
    }
    if (made) made->stop();
    // Nothing has been appended since, so the last record is still the reserved one.
    archive_.pop_back();
    liveArchiveIndex_ = -1;
    historyIncomplete_ = true;
    return false;
}

void ProgrammeLifecycle::stopAndArchive(std::vector<owner::OwnedResult> collected) {
    if (suspendedOwner_) {
        owner::StopReport report = suspendedOwner_->stop();
        owner::StoppedProgrammeSegment segment = suspendedOwner_->takeStoppedSegment();
        applyLoss(programmeLoss(segment, &report));
        const std::uint64_t generation = suspendedOwner_->producerGeneration();
        for (auto it = archive_.rbegin(); it != archive_.rend(); ++it) {
            // Replaces the copy stored at suspension with the final segment. resultsRead is left
            // alone because the outbox carried over is the one it counts into. If pruning already
            // removed the copy, the segment and report are discarded.
            if (!it->holds(suspendedOwner_->sourceId(), generation)) continue;
            // The results stored at suspension stand for the stop's own.
            if (it->stopReport) report.outbox = std::move(it->stopReport->outbox);
            it->segment = std::move(segment);
            it->stopReport = std::move(report);
            break;
        }
        suspendedOwner_.reset();
    }
    if (!owner_) return;
    owner::StopReport report = owner_->stop();
    // A failed suspend has already taken these results out of the owner, so they have to be handed
    // over here to reach the archive.
    if (!collected.empty()) report.outbox = std::move(collected);
    owner::StoppedProgrammeSegment segment = owner_->takeStoppedSegment();
    applyLoss(programmeLoss(segment, &report));
    owner::LiveSnapshotResult ready;
    // Last chance to fetch a finished capture, as the owner is destroyed below.
    const bool snapshotReady = owner_->pollLiveSnapshot(ready);
    if (ProgrammeArchiveRecord* reserved = reservedRecord()) {
        ProgrammeArchiveRecord& record = *reserved;
        record.generation = owner_->producerGeneration();
        record.segment = std::move(segment);
        record.stopReport = std::move(report);
        record.resultsRead = 0;
        if (snapshotReady) record.liveSnapshot = std::move(ready);
    }
    owner_.reset();
    liveProgrammeLeft();
}

bool ProgrammeLifecycle::suspend() {
    if (!runningHere()) {
        stopAndArchive();
        return false;
    }
    owner::SuspendReport report = owner_->suspend();
    if (report.status != 0) {
        stopAndArchive(std::move(report.outbox));
        return false;
    }
    owner::LiveSnapshotResult copy = owner_->snapshotSuspended(0);
    // The owner is already suspended here, but without a copy the archive would have nothing to
    // show, so the programme is stopped instead and its results are passed along.
    if (copy.status != 0 || !copy.segment || copy.segment->empty()) {
        stopAndArchive(std::move(report.outbox));
        return false;
    }
    applyLoss(programmeLoss(*copy.segment, nullptr));
    owner::LiveSnapshotResult ready;
    const bool snapshotReady = owner_->pollLiveSnapshot(ready);
    if (ProgrammeArchiveRecord* reserved = reservedRecord()) {
        ProgrammeArchiveRecord& record = *reserved;
        record.generation = owner_->producerGeneration();
        record.segment = std::move(*copy.segment);
        // A stand-alone report puts the suspension's results where stop results are read, so
        // hasUnreadResults() works the same for both.
        record.stopReport = owner::StopReport{};
        record.stopReport->status = 0;
        record.stopReport->outbox = std::move(report.outbox);
        record.stopReport->state = report.state;
        record.resultsRead = 0;
        if (snapshotReady) record.liveSnapshot = std::move(ready);
    }
    suspendedOwner_ = std::move(owner_);
    liveProgrammeLeft();
    return true;
}

bool ProgrammeLifecycle::resume() {
    if (!suspendedHere()) return false;
    try {
        // Appended before the owner is touched, so an allocation failure leaves the programme
        // parked as it was.
        archive_.push_back(newRecord());
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!suspendedOwner_->resume()) {
        archive_.pop_back();
        return false;
    }
    const std::uint64_t generation = suspendedOwner_->producerGeneration();
    for (auto& record : archive_)
        if (record.holds(sourceId_, generation)) record.segment.reset();
    owner_ = std::move(suspendedOwner_);
    liveArchiveIndex_ = static_cast<int>(archive_.size()) - 1;
    raiseEpoch();
    dropHeldLiveSnapshot();
    return true;
}

void ProgrammeLifecycle::reset() {
    stopAndArchive();
    // Captures lose their segment but keep an entry with a non-zero status, so the record survives
    // pruning and a waiting request can still get an answer.
    for (auto& record : archive_) {
        record.segment.reset();
        if (record.liveSnapshot) {
            record.liveSnapshot->segment.reset();
            record.liveSnapshot->status = 2;
        }
    }
    pruneProgrammeArchive(0.0);
    // Cleared last, because both the stop and the pruning above can set them.
    historyIncomplete_ = false;
    historyDropped_ = false;
    // Needed even if the stop raised the epoch already, since the segments were emptied after
    // that.
    raiseEpoch();
}

void ProgrammeLifecycle::feedBlock(const MeterTransportStep& step, std::int32_t frames) noexcept {
    owner::ProgrammeOwner* running = owner_.get();
    if (running == nullptr) return;
    if (owner::ClockHistory* clock = running->clockHistory()) {
        // A host time that is present but infinite or NaN is passed on as present, not finite,
        // with 0.0 in its place.
        const bool finite = step.hasHostSeconds && std::isfinite(step.hostSeconds);
        const bool locked = step.hasHostSeconds;
        const bool playing = step.step.playing;
        clock->setPendingCoordinates({step.step.continuity != kTransportInvalid, step.step.captureBegin, frames,
                                      step.hasHostSeconds, finite, finite ? step.hostSeconds : 0.0});
        // Without host time the second flag is true whatever the transport does; with host time it
        // follows playing, so a stopped host gives false.
        clock->setNextHopFlags(locked, playing || !locked);
    }
    running->pushTransport(step.step);
}

} // namespace kirvo::plugin
