/*
 * Feeds the elected master's audio packets into one running measurement and publishes its readings
 * in view. ingest checks the seat and the packet, decides whether the measurement continues,
 * changes format or starts anew, and skips frames already metered. meterPieces_ then cuts the rest
 * where transport state or clock run changes, and finishPacket_ refreshes the readings.
 * lastSampleEnd, the archived totals and the serial carry the measurement from packet to packet.
 * resetRoom empties it but keeps the seat, while clear, which sync calls when the master changes,
 * drops everything.
 */
#include "master/RerovevMasterProgramme.h"

#include "meter/SpeakerLayout.h"
#include "clock/ClockHistory.h"
#include "owner/ProgrammeOwner.h"
#include "room/RerovevRoomAuthority.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kirvo {

namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

/// The registry entry of `sourceId` when it is the active, elected master on `connection`.
bool activeMasterSeat(const RerovevRoomAuthority& authority, const std::string& sourceId, const std::string& connection,
                      std::string& roomId) {
    for (const auto& s : authority.sources()) {
        if (s.id != sourceId || s.connection != connection) continue;
        // The first entry with this id and connection settles the answer; later entries are not
        // looked at.
        if (!s.active || s.effectiveRole != RerovevRoomAuthority::Role::Master) return false;
        roomId = s.roomId;
        return true;
    }
    return false;
}

// The sample count must match exactly, because meterPieces_ computes channel pointers from
// channels and actualFrames without further checks.
bool accepted(const AnalysisSnapshot& s) {
    return s.ready && !s.discontinuity && s.actualFrames >= 1 && s.channels >= 1 &&
           s.channels <= RerovevMasterProgramme::kMaxChannels &&
           s.samples.size() == static_cast<std::size_t>(s.channels) * static_cast<std::size_t>(s.actualFrames);
}

} // namespace

RerovevMasterProgramme::RerovevMasterProgramme() : limits_() {}

RerovevMasterProgramme::RerovevMasterProgramme(const Limits& limits) : limits_(limits) {}

RerovevMasterProgramme::~RerovevMasterProgramme() {
    clear();
}

void RerovevMasterProgramme::ingest(const RerovevRoomAuthority& authority, const std::string& sourceId,
                                    const std::string& connectionName, const AnalysisSnapshot& packet,
                                    const RerovevHostTimecode& timecode, bool continuesStem) {
    std::string room;
    if (sourceId != authority.masterId() || !accepted(packet) ||
        !activeMasterSeat(authority, sourceId, connectionName, room))
        return;

    // Any difference here needs a new meter. Without a meter the test is false, so the first
    // packet also takes the branch below.
    const bool sameIdentity = meter && sourceId == view.sourceId && connectionName == connection &&
                              static_cast<std::int32_t>(packet.generation) == view.generation &&
                              packet.sampleRate == sampleRate && packet.labels == labels && room == view.roomId;
    if (!sameIdentity) {
        // The history owner watches the old meter: taken before the history is archived or stopped,
        // it goes to the reaper with that meter, which stops it off the mutex.
        std::unique_ptr<owner::ProgrammeOwner> watching = std::move(historyOwner);
        // The seat ignores generation, rate and labels, so a format change alone keeps it. It must
        // be compared now, as view and connection are overwritten further down.
        const bool sameSeat = sourceId == view.sourceId && connectionName == connection && room == view.roomId;
        const bool restoredMatch = restorePending && sameSeat;
        const bool afterRoomReset = roomResetPending && sourceId == view.sourceId && room == view.roomId;
        // Audio after the restored end never reached the checkpoint (lost in a crash, say).
        const bool restoredAcrossGap = restoredMatch && restoredEndKnown && lastSampleEnd < packet.sampleStart;
        std::uint64_t serial = view.sessionSerial;
        try {
            // After a restore there may be no meter yet, and then there is nothing live to
            // archive. A pending room reset goes to the other branch even for the same seat.
            if ((meter || restoredMatch) && sameSeat && !roomResetPending) {
                // The same seat under a new format: the measurement goes on with its serial.
                if (meter) archiveHistory();
            } else {
                newMeasurement_();
                // resetRoom has already issued a new serial and left it in view, so the first new
                // meter after a reset reuses it instead of taking another.
                if (!afterRoomReset) serial = ++sessionCounter;
            }
        } catch (...) {
            // The old pair goes to the reaper on failure too, so that neither is destroyed here
            // under the mutex.
            reaper_.retire(std::move(watching), std::move(meter));
            throw;
        }
        reaper_.retire(std::move(watching), std::move(meter));
        const std::vector<double> weights = weightsFor(packet.labels);
        meter = std::make_unique<MeterCore>(packet.sampleRate, packet.channels, &weights);
        // A start at sample 0, a continued stem or a room reset counts as a whole measurement. A
        // restored one does not, since this new meter did not see its earlier audio.
        complete = (continuesStem || afterRoomReset || packet.sampleStart == 0) && !restoredMatch;
        continuityEpoch = packet.continuityEpoch;
        if (packet.sampleStart != 0) meter->truePeakHoldoff = kTruePeakLeadIn;
        meter->snapshot(snapshot);
        view = View{};
        view.sourceId = sourceId;
        view.roomId = room;
        view.generation = static_cast<std::int32_t>(packet.generation);
        view.sessionSerial = serial;
        // Differs from complete: a restored seat that resumes without a gap is not marked
        // incomplete for being restored.
        view.incomplete = historyIncomplete || restoredAcrossGap ||
                          (!continuesStem && !afterRoomReset && !restoredMatch && packet.sampleStart != 0);
        connection = connectionName;
        labels = packet.labels;
        sampleRate = packet.sampleRate;
        // Makes the new meter begin exactly at this packet, so the gap test below cannot fire and
        // no frame is skipped as old.
        lastSampleEnd = packet.sampleStart;
        restorePending = restoredEndKnown = false;
        transportClock.clear();
    }

    // A packet that ends at or before the metered position brings nothing new, so repeats and late
    // arrivals stop here.
    if (packet.sampleEnd <= lastSampleEnd) return;
    if (packet.continuityEpoch != continuityEpoch) complete = false;
    continuityEpoch = packet.continuityEpoch;
    // Frames are missing between the packets. The incomplete mark stays in view until a reset, a
    // clear or a new identity, and the transport clock must not join spans across the hole.
    if (lastSampleEnd < packet.sampleStart) {
        complete = false;
        view.incomplete = true;
        meter->truePeakHoldoff = kTruePeakLeadIn;
        transportClock.clear();
    }
    // Skips the overlap with what was already metered. With lastSampleEnd 1000 and a packet
    // starting at 900, metering begins at frame 100.
    const std::int64_t first = std::max<std::int64_t>(0, lastSampleEnd - packet.sampleStart);
    if (first >= packet.actualFrames) return;
    // History starts only when there are frames to meter, and is not retried here once it has
    // failed.
    if (!ingester && !historyFailed) startHistory();
    meterPieces_(packet, timecode, first);
    finishPacket_(packet);
}

void RerovevMasterProgramme::meterPieces_(const AnalysisSnapshot& packet, const RerovevHostTimecode& timecode,
                                          std::int64_t first) {
    const std::int64_t frames = packet.actualFrames;
    // Transport states count only when there is exactly one per frame; otherwise the whole packet
    // is handled as unknown.
    const bool perFrame = packet.transport.size() == static_cast<std::size_t>(frames);
    std::array<const float*, kMaxChannels> channels{};
    std::size_t run = 0;
    for (std::int64_t k = first; k < frames;) {
        const std::int64_t p = packet.sampleStart + k;
        const std::uint8_t state = perFrame ? packet.transport[static_cast<std::size_t>(k)] : kTransportUnknown;
        // The piece starts out as long as the transport state holds, then is shortened to the
        // nearest clock run edge. Each edge used lies beyond p, so a piece has at least one frame
        // and the loop advances.
        std::int64_t end = frames;
        if (perFrame) {
            end = k + 1;
            while (end < frames && packet.transport[static_cast<std::size_t>(end)] == state) ++end;
        }
        const AnalysisClockRun* clockRun = nullptr;
        while (run < packet.clockRuns.size() && packet.clockRuns[run].localEnd <= p) ++run;
        if (run < packet.clockRuns.size()) {
            const AnalysisClockRun& r = packet.clockRuns[run];
            // Frames before the next run form a piece without a clock. Inside a run, its origin
            // must be known, not later than p, and its seconds finite; otherwise the run is
            // ignored for this piece.
            if (r.localStart > p) {
                end = std::min(end, r.localStart - packet.sampleStart);
            } else if (r.originSample >= 0 && r.originSample <= p && std::isfinite(r.seconds)) {
                end = std::min(end, r.localEnd - packet.sampleStart);
                clockRun = &r;
            }
        }
        const std::int64_t length = end - k;
        noteClockCoordinates_(packet, timecode, state, clockRun);
        // The flags and coordinates describe the piece about to be metered, so they must be set
        // before process is called.
        if (historyOwner) {
            if (owner::ClockHistory* history = historyOwner->clockHistory()) {
                history->setNextHopFlags(clockRun != nullptr, clockRun ? clockRun->playing : true);
                owner::PendingClockCoordinates c{};
                const std::int64_t position = meter->capturePosition;
                // The last test keeps position + length within 64 bits. When it fails, c goes out
                // with valid unset.
                if (position >= 0 && length > 0 && position <= kInt64Max - length) {
                    c.valid = true;
                    c.samplePosition = position;
                    c.frameCount = static_cast<std::int32_t>(length);
                    c.positionKnown = clockRun != nullptr;
                    c.secondsValid = clockRun != nullptr;
                    c.seconds = clockRun ? clockRun->seconds : 0.0;
                }
                history->setPendingCoordinates(c);
            }
        }
        // Set for every piece, so a packet that stops halfway is metered as running up to the stop
        // and as paused after it.
        meter->running = !(state == kTransportStopped && pauseWhenStopped);
        // Must come before process, because the journal block begins at the capture position where
        // this piece starts.
        noteTransport(packet, timecode, state, k, length);
        // Samples are stored channel after channel. With 2 channels of 1024 frames and k at 100,
        // the pointers start at samples 100 and 1124.
        for (std::int32_t c = 0; c < packet.channels; ++c)
            channels[static_cast<std::size_t>(c)] = packet.samples.data() +
                                                    static_cast<std::size_t>(c) * static_cast<std::size_t>(frames) +
                                                    static_cast<std::size_t>(k);
        meter->process(channels.data(), static_cast<int>(length));
        k = end;
    }
}

void RerovevMasterProgramme::finishPacket_(const AnalysisSnapshot& packet) {
    // Judged by the packet's last frame, so a packet that ends stopped shows as paused even if it
    // began playing.
    view.paused = packet.transport.size() == static_cast<std::size_t>(packet.actualFrames) && pauseWhenStopped &&
                  packet.transport.back() == kTransportStopped;
    drainHistory();
    pruneArchive();
    meter->snapshot(snapshot);
    lastSampleEnd = packet.sampleEnd;
    endClockSecondsKnown = false;
    // Searches from the back for a run that spans the packet's end. If none has finite seconds,
    // the end clock stays unknown instead of keeping the previous packet's value.
    for (auto r = packet.clockRuns.rbegin(); r != packet.clockRuns.rend(); ++r) {
        if (r->localStart < packet.sampleEnd && r->localEnd >= packet.sampleEnd && std::isfinite(r->seconds)) {
            endClockSeconds = r->seconds;
            endClockSecondsKnown = true;
            break;
        }
    }
    view.seconds = archivedSeconds + liveMeasuredSeconds();
    view.m = snapshot.m;
    view.s = snapshot.s;
    view.i = evidence->evidence.g10;
    view.lra = evidence->evidence.lra;
    // Peaks of archived segments still count after a format change, since the new meter knows only
    // its own.
    view.truePeakDb = std::max(archivedTruePeakDb, activeHeal ? evidence->evidence.tpMaxDb : snapshot.tpMaxDb);
    if (historyFailed || (ingester && (ingester->droppedHops() != 0 || ingester->droppedMappings() != 0)))
        view.incomplete = true;
    view.measured = view.seconds > 0.0;
    // Cleared only once a packet has been metered, so the reset is still pending for ingest if its
    // first packets are rejected.
    roomResetPending = false;
}

// Checks that the clock seconds sent with the audio keep a constant distance from the seconds
// computed from host position and edit origin. A steady offset is accepted; only a change of it is
// drift. Pieces that cannot be compared raise coordinatesMissing.
void RerovevMasterProgramme::noteClockCoordinates_(const AnalysisSnapshot& packet, const RerovevHostTimecode& timecode,
                                                   std::uint8_t state, const AnalysisClockRun* run) noexcept {
    if (!run || !timecode.originKnown || !std::isfinite(timecode.editOriginSeconds)) {
        coordinatesMissing = true;
        return;
    }
    std::int64_t host = 0;
    // meterPieces_ passes only runs with originSample at or above 0, so with sampleStart also
    // non-negative the subtraction cannot overflow; the addition is checked.
    if (packet.hostMapped && packet.sampleStart >= 0 &&
        !__builtin_add_overflow(packet.hostStart, run->originSample - packet.sampleStart, &host)) {
        // host position of the run's origin from the packet's mapping
    } else if (state == kTransportStopped && !run->playing && timecode.hostKnown) {
        host = timecode.hostSample;
    } else {
        coordinatesMissing = true;
        return;
    }
    // Host sample 96000 at 48000 Hz with an edit origin of 3600 s gives 3602 s. A run that says
    // 3602.5 has a difference of 0.5.
    const double expected = static_cast<double>(host) / packet.sampleRate + timecode.editOriginSeconds;
    const double difference = run->seconds - expected;
    if (!std::isfinite(difference)) {
        coordinatesMissing = true;
        return;
    }
    // Scales with the largest value involved, to about 8 to 16 rounding steps of a double. For
    // 3602 s that is roughly 6.4e-12 s.
    const double tolerance = std::ldexp(
        std::max({std::fabs(timecode.editOriginSeconds), std::fabs(run->seconds), std::fabs(expected), 1.0}), -49);
    // The first comparable piece fixes the reference offset. Later pieces may differ from it by
    // both tolerances together, as each difference carries its own rounding.
    if (coordinatesKnown) {
        if (std::fabs(difference - coordinateOffset) > tolerance + coordinateTolerance) coordinatesDrift = true;
    } else {
        coordinatesKnown = true;
        coordinateOffset = difference;
        coordinateTolerance = tolerance;
    }
}

void RerovevMasterProgramme::noteTransport(const AnalysisSnapshot& packet, const RerovevHostTimecode& timecode,
                                           std::uint8_t state, std::int64_t k, std::int64_t frames) noexcept {
    if (frames <= 0 || !journal) return;
    ProgrammeTransportBlock block{};
    block.captureBegin = meter->capturePosition;
    block.frames = static_cast<std::int32_t>(frames);
    block.playing = state != kTransportStopped;
    // While stopped, the timecode's own host position wins over the packet mapping, and it is used
    // without adding k, as a stopped host does not advance.
    if (state == kTransportStopped && timecode.hostKnown) {
        block.hasHostSample = true;
        block.hostSampleBegin = timecode.hostSample;
    } else if (packet.hostMapped && packet.hostStart <= kInt64Max - k - frames) {
        block.hasHostSample = true;
        block.hostSampleBegin = packet.hostStart + k;
    }
    // A base outside this range leaves all three frame rate fields at their defaults, so pulldown
    // and drop are not recorded without a usable base.
    if (timecode.frameRateBase >= 1 && timecode.frameRateBase <= 255) {
        block.frameRateBase = timecode.frameRateBase;
        block.frameRatePulldown = timecode.pulldown != 0;
        block.frameRateDrop = timecode.drop != 0;
    }
    if (timecode.originKnown && std::isfinite(timecode.editOriginSeconds)) {
        block.hasEditOrigin = true;
        block.editOriginSeconds = timecode.editOriginSeconds;
    }
    ProgrammeTransportSlot slot{};
    slot.sequence = transportSequence++;
    slot.step = transportClock.accept(block);
    journal->append(slot);
}

// Empties history, archive and evidence but leaves the meter alone: ingest and clear retire it,
// resetRoom resets it in place.
void RerovevMasterProgramme::newMeasurement_() noexcept {
    stopHistory();
    archive.clear();
    historyIncomplete = false;
    ordinalBase = evictedHops = evictedMappings = evictedLosses = evictedBoundaries = 0;
    evidence->reset();
    sealedEvidence.reset();
    sealedTimelineRows = 0;
    archivedSeconds = 0.0;
    // Minus infinity loses every comparison in finishPacket_, so the live peak shows until
    // something is archived.
    archivedTruePeakDb = kMinusInfinity;
}

// Starts the measurement again for a source that is still in the viewed room. The meter and its
// format stay, so the next packet of the same identity continues on it and history is started
// anew.
void RerovevMasterProgramme::resetRoom(const RerovevRoomAuthority& authority, const std::string& sourceId) {
    // A restored measurement can be reset before its first packet, when no meter exists yet.
    if (!meter && !restorePending) return;
    bool inRoom = false;
    for (const auto& s : authority.sources())
        if (s.id == sourceId && s.roomId == view.roomId) inRoom = true;
    if (!inRoom) return;
    newMeasurement_();
    if (timeline) timeline->clear();
    timelineFailed = false;
    transportClock.clear();
    if (meter) {
        meter->reset();
        meter->snapshot(snapshot);
    } else {
        snapshot = Snapshot{};
    }
    view.seconds = 0.0;
    view.m = view.s = view.i = view.lra = view.truePeakDb = kMinusInfinity;
    view.incomplete = view.measured = false;
    // The new serial tells readers that the readings belong to a different measurement.
    view.sessionSerial = ++sessionCounter;
    roomResetPending = true;
    heldSegment.reset();
    restorePending = restoredEndKnown = false;
}

void RerovevMasterProgramme::sync(const RerovevRoomAuthority& authority) {
    const std::string& master = authority.masterId();
    // An empty view has nothing to drop when the master changes, but a missing master clears in
    // any case, which also discards a waiting restore.
    if (master.empty() || (!view.sourceId.empty() && view.sourceId != master)) clear();
}

void RerovevMasterProgramme::clear() noexcept {
    // The meter is released: its history owner is stopped off the mutex, by the reaper.
    std::unique_ptr<owner::ProgrammeOwner> watching = std::move(historyOwner);
    newMeasurement_();
    timeline.reset();
    timelineFailed = false;
    reaper_.retire(std::move(watching), std::move(meter));
    snapshot = Snapshot{};
    view = View{};
    connection.clear();
    labels.clear();
    sampleRate = 0.0;
    lastSampleEnd = 0;
    // sessionCounter is left as it is, so a later measurement does not reuse an earlier serial.
    complete = true;
    continuityEpoch = 0;
    roomResetPending = false;
    restorePending = restoredEndKnown = false;
    heldSegment.reset();
}

} // namespace kirvo
