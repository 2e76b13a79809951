/*
 * Measures windows of samples into loudness, peak and RMS history, with a MeterCore for each
 * meter. One window takes three steps in a fixed order: prepareMeter continues or rebuilds the
 * meter and copies its working state into a StemMeterRun, runMeter feeds the core while
 * collectStemHop gathers the hops in that run, and publishMeter adds them to the timeline, rings
 * and histograms. While a run is marked lent, its results have not reached the StemMeter. The
 * prune functions drop meters that no longer match a source or group.
 */
#include "master/StemMeter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

#include "meter/SpeakerLayout.h"

namespace kirvo {
namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();
constexpr std::uint8_t kStateStopped = 1;
constexpr std::uint8_t kStatePlaying = 2;

// A window that starts before the floor would mix in earlier samples, so it counts as no value. An
// energy of 480 over 4,800 samples has a mean of 0.1 and gives -10.691.
double windowLoudness(bool full, double energy, std::int64_t begin, std::int64_t end, std::int64_t floor) noexcept {
    if (!full || energy <= 0.0 || end <= begin || begin < floor) return kMinusInf;
    return 10.0 * std::log10(energy / static_cast<double>(end - begin)) - 0.691;
}

std::uint8_t markOfContinuity(std::uint8_t code) noexcept {
    switch (code) {
    case kTransportCaptureJump:
        return kHostClockMarkBreak;
    case kTransportHostSampleLost:
    case kTransportHostSampleGained:
        return kHostClockMarkHostSample;
    case kTransportPlayingChanged:
        return kHostClockMarkPlaying;
    case kTransportFrameRateChanged:
    case kTransportEditOriginChanged:
        return kHostClockMarkTimecode;
    case kTransportHostJump:
        return kHostClockMarkSeek;
    default:
        return 0;
    }
}

// Moves the run's clock over one stretch of equal transport state. It takes core.capturePosition
// as the start of that stretch, so it has to be called before the core processes it.
void offerRun(const MeterCore& core, StemMeterRun& r, const AnalysisSnapshot& w, std::uint8_t state,
              std::int64_t offset, std::int64_t length) noexcept {
    const RerovevHostTimecode& tc = r.timecode;
    ProgrammeTransportBlock block;
    block.captureBegin = core.capturePosition;
    block.frames = static_cast<std::int32_t>(length);
    block.playing = state == kStatePlaying;
    block.hasHostSample = w.hostMapped && block.playing;
    block.hostSampleBegin = block.hasHostSample ? w.hostStart + offset : 0;
    block.frameRateBase = tc.frameRateBase;
    block.frameRatePulldown = tc.pulldown != 0;
    block.frameRateDrop = tc.drop != 0;
    block.hasEditOrigin = tc.originKnown != 0;
    block.editOriginSeconds = tc.editOriginSeconds;
    const ProgrammeTransportStep step = r.transportClock.accept(block);
    StemTimelineClock& c = r.clock;
    if (step.continuity == kTransportInvalid) {
        c.valid = c.playing = false;
        c.hostContinuous = false;
        c.marks |= kHostClockMarkBreak;
        return;
    }
    // A break sets a new anchor at the start of the block. A continuous block moves only localEnd,
    // and StemTimelineClock::at counts on from the old anchor.
    if (step.continuity != kTransportContinuous) {
        c.valid = block.hasHostSample;
        c.playing = block.playing;
        c.localStart = block.captureBegin;
        c.frames = block.frames;
        c.hostSample = block.hostSampleBegin;
        c.frameRateBase = block.frameRateBase;
        c.pulldown = block.frameRatePulldown;
        c.drop = block.frameRateDrop;
        c.originKnown = block.hasEditOrigin;
        c.editOriginSeconds = block.editOriginSeconds;
        c.marks |= markOfContinuity(step.continuity);
    }
    const std::int64_t end = block.captureBegin + length;
    c.localEnd = end;
    if (block.playing && block.hasHostSample) {
        // Host and capture positions must advance by the same amount since the last playing run.
        // If that ended at host 96,000 and capture 48,000, a run at 98,000 and 50,000 fits, while
        // 100,000 and 50,000 marks a seek.
        if (c.hostContinuous && block.hostSampleBegin - c.hostEnd != block.captureBegin - c.positionEnd)
            c.marks |= kHostClockMarkSeek;
        c.hostContinuous = true;
        c.positionEnd = end;
        c.hostEnd = block.hostSampleBegin + length;
    } else if (!block.playing) {
        c.hostContinuous = false;
    }
}

void collectStemHop(void* context, const ProgrammeHopEvent& hop) noexcept;

// Begins a new measurement under its own session serial. A requested reset in the same room keeps
// the core and run when owner, windows, rate and labels are unchanged; otherwise both are made
// new.
void rebuild(StemMeter& m, const std::string& owner, const std::string& room, const AnalysisSnapshot& w,
             bool severalMembers, std::uint64_t& nextStemSession) {
    std::int64_t start = w.sampleStart;
    bool continuing = false;
    bool keepCore = false;
    const bool sameWindows =
        m.generation == static_cast<std::int32_t>(w.generation) && m.continuityEpoch == w.continuityEpoch;
    if (m.resetRequested && room == m.room) {
        continuing = true;
        // After a reset, samples measured before it are left out of the new measurement.
        if (sameWindows) start = std::max(w.sampleStart, m.sampleEnd);
        keepCore =
            m.core && owner == m.owner && sameWindows && m.core->sampleRate() == w.sampleRate && m.labels == w.labels;
    }
    const bool wasAttested = m.plainRmsAttested;
    const std::int64_t oldEnd = m.sampleEnd;
    std::shared_ptr<MeterCore> core;
    std::shared_ptr<StemMeterRun> run;
    if (keepCore) {
        // Moved out of the meter first, because clearAll would release them.
        core = std::move(m.core);
        run = std::move(m.run);
        core->reset();
    } else {
        const std::vector<double> weights = weightsFor(w.labels);
        core = std::make_shared<MeterCore>(w.sampleRate, w.channels, &weights);
        run = std::make_shared<StemMeterRun>();
    }
    std::vector<std::string> labels = w.labels;
    m.core.reset();
    m.clearAll();
    m.owner = owner;
    m.room = room;
    m.labels = std::move(labels);
    m.generation = static_cast<std::int32_t>(w.generation);
    m.continuityEpoch = w.continuityEpoch;
    m.sessionSerial = ++nextStemSession;
    // The core is given a plain pointer to the run, so the two must be replaced together. A kept
    // core is still attached to its run.
    if (!keepCore) core->attachProgrammeObserver(&collectStemHop, nullptr, run.get());
    m.core = std::move(core);
    m.run = std::move(run);
    m.sampleEnd = start;
    // A kept core stays attested only if this window joins the old end. A new one is attested for
    // several members, after a reset in the same room, or from sample 0.
    m.plainRmsAttested = keepCore ? wasAttested && w.sampleStart <= oldEnd : severalMembers || continuing || start == 0;
    if (start != 0) m.core->truePeakHoldoff = StemMeter::kTruePeakLeadIn;
}

// Until the ring is full, hopCount equals the number of rows and each row is appended; afterwards
// the index wraps onto the oldest. Memory is reserved before push_back so that a failure is caught
// here. After a lost row, index and size would no longer agree, so writing stops until clearAll.
void writeShortRow(StemMeter& m, const StemShortRow& row) noexcept {
    if (m.shortRowsFailed) return;
    const std::size_t index = static_cast<std::size_t>(m.hopCount % StemMeter::kMaxShortRows);
    if (index >= m.shortRows.size()) {
        if (m.shortRows.size() == m.shortRows.capacity()) {
            const std::size_t grown =
                std::min(StemMeter::kMaxShortRows, std::max(StemMeter::kFirstShortRows, m.shortRows.capacity() * 2));
            try {
                m.shortRows.reserve(grown);
            } catch (const std::bad_alloc&) {
                m.shortRowsFailed = true;
                return;
            }
        }
        m.shortRows.push_back(row);
        return;
    }
    m.shortRows[index] = row;
}

} // namespace

// Base 25 keeps neither pulldown nor drop, 24 keeps pulldown but not drop, and an unlisted base
// becomes 0 with both off. The edit origin is kept whatever the base.
void keepSupportedTimecode(RerovevHostClock& c, std::uint32_t base, bool pulldown, bool drop, bool originKnown,
                           double origin) noexcept {
    const bool baseOk = base == 24 || base == 25 || base == 30 || base == 50 || base == 60;
    c.frameRateBase = baseOk ? base : 0;
    c.pulldown = baseOk && pulldown && (base == 24 || base == 30 || base == 60) ? 1 : 0;
    c.drop = baseOk && drop && (base == 30 || base == 60) ? 1 : 0;
    c.hasEditOrigin = originKnown ? 1 : 0;
    c.editOriginSeconds = originKnown ? origin : 0.0;
}

// Counts on from the anchor: with localStart 1,000 and hostSample 50,000, index 3,400 gives
// 52,400. A stopped clock, an index outside localStart to localEnd or an overflowing sum gives an
// invalid reading.
RerovevHostClock StemTimelineClock::at(std::int64_t localIndex) const noexcept {
    RerovevHostClock out{};
    std::int64_t host = 0;
    if (!valid || !playing || localIndex < localStart || localIndex > localEnd ||
        __builtin_add_overflow(localIndex - localStart, hostSample, &host))
        return out;
    out.valid = true;
    out.hostSample = host;
    keepSupportedTimecode(out, frameRateBase, pulldown, drop, originKnown, editOriginSeconds);
    return out;
}

StemMeter::StemMeter() {
    clearAll();
}

// hopCount and shortRows must be emptied together, because writeShortRow derives a row's slot from
// the count. The maxima start at minus infinity so that any finite value replaces them.
void StemMeter::clearAll() noexcept {
    owner.clear();
    room.clear();
    labels.clear();
    generation = 0;
    continuityEpoch = 0;
    sessionSerial = 0;
    sampleEnd = 0;
    resetRequested = false;
    plainRmsAttested = true;
    incomplete = false;
    lastTransportState = 0;
    updated = 0;
    groupClock = {};
    core.reset();
    run.reset();
    snapshot = Snapshot{};
    snapshot.plainRms.db = -144.0f;
    snapshot.running = true;
    timeline.clear();
    hopCount = 0;
    shortRows.clear();
    shortRowsFailed = false;
    hopRing.fill({});
    secondRing.fill({});
    secondMaxMomentary = secondMaxShortTerm = kMinusInf;
    secondIncomplete = false;
    momentaryHistogram.fill(0);
    shortTermHistogram.fill(0);
    resetFloor = 0;
    clock = {};
    transportClock.clear();
}

// Bins are half a unit wide and start at -70: -23.0 scales to 4,700 and falls in bin 94. Infinite
// values, NaN and anything down to -70 give -1, which addStemHop skips. From 9.5 up the last bin
// is returned before the cast, so a huge value cannot overflow the integer.
int stemHistogramBin(double lufs) noexcept {
    if (!std::isfinite(lufs) || lufs <= -70.0) return -1;
    const double scaled = std::floor((lufs + 70.0) * 100.0);
    if (scaled >= 159.0 * 50.0) return static_cast<int>(StemMeter::kHistogramBins - 1);
    return std::min(static_cast<int>(static_cast<std::int64_t>(scaled) / 50),
                    static_cast<int>(StemMeter::kHistogramBins - 1));
}

namespace {

// The host reading of a hop that ends at or after the reset floor (consuming the clock's change
// marks); nothing for an earlier hop.
RerovevHostClock takeHopReading(StemTimelineClock& clock, const ProgrammeHopEvent& hop, std::int64_t resetFloor,
                                double rate) noexcept {
    RerovevHostClock reading{};
    // An early hop returns before the marks are cleared, so they wait for the first hop past the
    // floor.
    if (hop.programmeBegin < resetFloor) return reading;
    const std::int64_t active = hop.programmeEnd - hop.programmeBegin;
    // The hop's samples are taken to lie right before captureEnd: an end of 100,000 and 4,800
    // samples ask for the reading at 95,200. If the anchor was set after that point, the reading
    // is invalid but still carries the marks.
    const std::int64_t first = hop.captureEnd - active;
    if (active > 0 && hop.captureEnd <= clock.localEnd) reading = clock.at(first);
    reading.marks = clock.marks;
    reading.sampleRate = rate;
    clock.marks = 0;
    return reading;
}

// Hops from before the reset floor still advance hopCount, the rings and the short rows, which
// keeps their positions in step, but they stay out of the timeline and the histograms.
void addStemHop(StemMeter& m, const ProgrammeHopEvent& hop, const RerovevHostClock& reading) noexcept {
    const bool counted = hop.programmeBegin >= m.resetFloor;
    if (counted) {
        // A clock change closes the open row first, so hops from before and after it do not share
        // a row.
        if (reading.marks != 0) m.timeline.flushPartial();
        m.timeline.add(hop, m.generation, reading.sampleRate, reading, false);
    }
    const double momentary =
        windowLoudness(hop.mFullSupport, hop.mEnergyEnd, hop.mSupportBegin, hop.mSupportEnd, m.resetFloor);
    const double shortTerm =
        windowLoudness(hop.sFullSupport, hop.sEnergyEnd, hop.sSupportBegin, hop.sSupportEnd, m.resetFloor);
    if (counted) {
        if (const int b = stemHistogramBin(momentary); b >= 0) ++m.momentaryHistogram[static_cast<std::size_t>(b)];
        if (const int b = stemHistogramBin(shortTerm); b >= 0) ++m.shortTermHistogram[static_cast<std::size_t>(b)];
    }

    StemShortRow row;
    row.programmeBegin = hop.programmeBegin;
    row.programmeEnd = hop.programmeEnd;
    row.beforeFloor = !counted;
    if (counted) {
        // Positive infinity stands for no short-term value here, while momentary keeps its minus
        // infinity.
        row.shortTerm =
            std::isfinite(shortTerm) ? static_cast<float>(shortTerm) : std::numeric_limits<float>::infinity();
        row.momentary = static_cast<float>(momentary);
        row.truePeakDb = static_cast<float>(20.0 * std::log10(hop.tpMax));
        row.rmsDb =
            hop.rawPowerDenominator > 0
                ? static_cast<float>(10.0 * std::log10(hop.rawPowerSum / static_cast<double>(hop.rawPowerDenominator)))
                : static_cast<float>(kMinusInf);
        row.clock = reading;
    }
    writeShortRow(m, row);

    m.hopRing[m.hopCount % StemMeter::kHopRing] = {hop.programmeEnd, momentary, shortTerm};
    m.secondMaxMomentary = std::max(m.secondMaxMomentary, momentary);
    m.secondMaxShortTerm = std::max(m.secondMaxShortTerm, shortTerm);
    ++m.hopCount;
    // hopCount is already raised: after hop 10 the slot is second 0, after hop 20 second 1. A
    // second broken by missing samples is stored as minus infinity, since its maxima do not cover
    // all of it.
    if (m.hopCount % 10 == 0) {
        const std::uint64_t second = m.hopCount / 10 - 1;
        StemRadarPoint& p = m.secondRing[second % StemMeter::kSecondRing];
        p.sample = hop.programmeEnd;
        p.momentary = m.secondIncomplete ? kMinusInf : m.secondMaxMomentary;
        p.shortTerm = m.secondIncomplete ? kMinusInf : m.secondMaxShortTerm;
        m.secondMaxMomentary = m.secondMaxShortTerm = kMinusInf;
        m.secondIncomplete = false;
    }
}

// Called back by the core and must not throw, so it fills only the space prepareMeter reserved and
// records an excess hop in hopsLost. It works on the run's copies and leaves the StemMeter alone.
void collectStemHop(void* context, const ProgrammeHopEvent& hop) noexcept {
    StemMeterRun& r = *static_cast<StemMeterRun*>(context);
    if (r.hops.size() == r.hops.capacity()) {
        r.hopsLost = true;
        return;
    }
    r.hops.push_back({hop, takeHopReading(r.clock, hop, r.resetFloor, r.sampleRate)});
}

} // namespace

void recordStemHop(void* context, const ProgrammeHopEvent& hop) noexcept {
    StemMeter& m = *static_cast<StemMeter*>(context);
    const double rate = m.core ? m.core->sampleRate() : 0.0;
    addStemHop(m, hop, takeHopReading(m.clock, hop, m.resetFloor, rate));
}

bool prepareMeter(StemMeter& m, const std::string& owner, const std::string& room, const AnalysisSnapshot& w,
                  bool severalMembers, const RerovevHostTimecode& tc, bool continuous, std::uint64_t& nextStemSession) {
    // A run still lent out belongs to an upload that has not published yet: never share its core.
    if (m.run && m.run->lent) m.clearAll();
    const bool same =
        m.core && !m.resetRequested && room == m.room && m.generation == static_cast<std::int32_t>(w.generation) &&
        m.continuityEpoch == w.continuityEpoch && m.core->sampleRate() == w.sampleRate && m.labels == w.labels;
    if (!same) rebuild(m, owner, room, w, severalMembers, nextStemSession);
    if (w.sampleEnd <= m.sampleEnd) return false;

    // Samples are missing between the last window and this one. These changes have to come before
    // the copies into the run below, which would otherwise carry the old floor and clocks.
    if (m.sampleEnd < w.sampleStart) {
        m.plainRmsAttested = false;
        m.secondIncomplete = true;
        m.incomplete = true;
        m.resetFloor = m.snapshot.since;
        m.timeline.markGap();
        m.clock = {};
        m.transportClock.clear();
        m.core->truePeakHoldoff = StemMeter::kTruePeakLeadIn;
    }

    StemMeterRun& r = *m.run;
    const double rate = m.core->sampleRate();
    // A hop ends after a tenth of a second of running samples: at most this many per window.
    const std::int64_t hopLength = std::max<std::int64_t>(1, std::lround(rate / 10.0));
    r.hops.clear();
    // For 96,000 frames at 48,000 Hz this reserves 20 + 2 places, which leaves room for a hop
    // begun in an earlier window.
    r.hops.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, w.actualFrames) / hopLength + 2));
    r.hopsLost = false;
    r.window = &w;
    r.timecode = tc;
    r.continuous = continuous;
    // With sampleEnd 96,000 and a window from 48,000, the first 48,000 frames were already
    // measured and are skipped.
    r.firstFrame = std::max<std::int64_t>(0, m.sampleEnd - w.sampleStart);
    r.resetFloor = m.resetFloor;
    r.sampleRate = rate;
    r.clock = m.clock;
    r.transportClock = m.transportClock;
    r.lastTransportState = m.lastTransportState;
    // Set last, since reserve can throw: a run left marked would make the next call clear the
    // meter.
    r.lent = true;
    return true;
}

// Works on the core and the run, not on the StemMeter. The window is cut where the transport state
// changes: states 2, 2, 2, 1, 1 give runs of 3 and 2 frames. Without one state per frame, the
// remaining window is a single run with state 0.
void runMeter(MeterCore& core, StemMeterRun& r) noexcept {
    const AnalysisSnapshot& w = *r.window;
    const std::int64_t frames = w.actualFrames;
    const bool perFrame = w.transport.size() == static_cast<std::size_t>(frames) && frames > 0;
    std::array<const float*, 32> channels{};
    for (std::int64_t k = r.firstFrame; k < frames;) {
        const std::uint8_t state = perFrame ? w.transport[static_cast<std::size_t>(k)] : 0;
        std::int64_t end = frames;
        if (perFrame) {
            end = k + 1;
            while (end < frames && w.transport[static_cast<std::size_t>(end)] == state) ++end;
        }
        const std::int64_t length = end - k;
        core.running = !(state == kStateStopped && !r.continuous);
        r.lastTransportState = state;
        // Must precede process, because hops completed there read the run's clock through
        // collectStemHop.
        offerRun(core, r, w, state, k, length);
        // Samples lie channel after channel, so the step between channels is the window's full
        // frame count, not the length of this run.
        for (std::int32_t c = 0; c < w.channels && c < 32; ++c)
            channels[static_cast<std::size_t>(c)] = w.samples.data() +
                                                    static_cast<std::size_t>(c) * static_cast<std::size_t>(frames) +
                                                    static_cast<std::size_t>(k);
        core.process(channels.data(), static_cast<int>(length));
        k = end;
    }
    try {
        core.snapshot(r.snapshot);
    } catch (const std::bad_alloc&) {
        r.hopsLost = true;
    }
}

// The lent mark is cleared before the throw, so a failed window does not look like one still in
// progress. Lost hops are ruled out before any history is added. r.window must still be set here,
// since sampleEnd is read from it.
void publishMeter(StemMeter& m, StemMeterRun& r, std::int64_t now) {
    r.lent = false;
    if (r.hopsLost) throw std::bad_alloc();
    for (const StemPendingHop& h : r.hops) addStemHop(m, h.hop, h.reading);
    m.clock = r.clock;
    m.transportClock = r.transportClock;
    m.lastTransportState = r.lastTransportState;
    // The core fills every snapshot field but the owner's level reading, which stays the meter's.
    r.snapshot.hasLevels = m.snapshot.hasLevels;
    r.snapshot.lv = m.snapshot.lv;
    std::swap(m.snapshot, r.snapshot);
    m.sampleEnd = r.window->sampleEnd;
    m.updated = now;
    r.window = nullptr;
}

void recordMeter(StemMeter& m, const std::string& owner, const std::string& room, const AnalysisSnapshot& w,
                 bool severalMembers, const RerovevHostTimecode& tc, bool continuous, std::uint64_t& nextStemSession,
                 std::int64_t now) {
    if (!prepareMeter(m, owner, room, w, severalMembers, tc, continuous, nextStemSession)) return;
    const std::shared_ptr<StemMeterRun> run = m.run;
    runMeter(*m.core, *run);
    publishMeter(m, *run, now);
}

// A meter stays while an active stem source under its key still has the same connection, room,
// labels and rate. A meter without a core is dropped.
void pruneStemMeters(std::map<std::string, StemMeter>& meters,
                     const std::vector<RerovevRoomAuthority::Source>& sources) {
    std::erase_if(meters, [&sources](const auto& entry) {
        const StemMeter& m = entry.second;
        if (!m.core) return true;
        for (const auto& s : sources)
            if (s.id == entry.first && s.connection == m.owner && s.roomId == m.room && s.active &&
                s.effectiveRole == RerovevRoomAuthority::Role::Stem && s.format.labels == m.labels &&
                s.format.sampleRate == m.core->sampleRate())
                return false;
        return true;
    });
}

// A meter goes when its group is absent, has no members or has moved to another generation.
void pruneGroupMeters(std::map<std::string, StemMeter>& meters,
                      const std::vector<RerovevRoomAuthority::Group>& groups) {
    std::erase_if(meters, [&groups](const auto& entry) {
        for (const auto& g : groups)
            if (g.id == entry.first && !g.memberIds.empty() &&
                static_cast<std::int32_t>(g.generation) == entry.second.generation)
                return false;
        return true;
    });
}

} // namespace kirvo
