#pragma once
// The per-source and per-group meters of the room service: a meter core fed with a stem's packets
// or a group's summed windows, with a short one-second timeline, recent short rows, a 60 s ring of
// hops, a one-hour ring of seconds and two loudness histograms. Not thread-safe: every call runs
// under the service mutex, except `runMeter`, which works only on what `prepareMeter` lent out
// (the core and the meter's run) and is called by the one thread that meters the meter's source.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "master/RerovevHostClock.h"
#include "master/RerovevMasterTimeline.h"
#include "meter/MeterCore.h"
#include "meter/Snapshot.h"
#include "programme/ProgrammeTransportClock.h"
#include "room/RerovevRoomAuthority.h"
#include "room/RerovevSharedPCM.h"
#include "warden/SourceTimecode.h"
#include "wire/AnalysisSnapshot.h"

namespace kirvo {

/** The last transport block accepted for a meter, with the change marks not yet given to a hop. */
struct StemTimelineClock {
    bool valid = false; ///< a block with a host position is held
    bool playing = false;
    std::int64_t localStart = 0; ///< core sample position of the block's start
    std::int32_t frames = 0;
    std::int64_t localEnd = 0; ///< end of the last block that continued it
    std::int64_t hostSample = 0;
    std::uint32_t frameRateBase = 0;
    bool pulldown = false;
    bool drop = false;
    bool originKnown = false;
    double editOriginSeconds = 0.0;
    std::uint8_t marks = 0; ///< kHostClockMark* bits since the last hop took them

    /** Host continuity across runs. */
    bool hostContinuous = false;
    std::int64_t positionEnd = 0;
    std::int64_t hostEnd = 0;

    /** The host reading of core sample `localIndex`: invalid unless the clock is valid and
        playing, the index lies within [localStart, localEnd] and the host sample does not
        overflow. Timecode fields only for supported rates (24, 25, 30, 50, 60; pulldown with 24,
        30, 60; drop with 30, 60). `marks` and `sampleRate` stay 0. */
    RerovevHostClock at(std::int64_t localIndex) const noexcept;
};

struct StemShortRow {
    std::int64_t programmeBegin = 0;
    std::int64_t programmeEnd = 0;
    float shortTerm = 0.0f; ///< LUFS; +infinity when not finite (the row's minimum contribution)
    float momentary = 0.0f; ///< LUFS, minus infinity when none
    float truePeakDb = 0.0f;
    float rmsDb = 0.0f;
    bool beforeFloor = false; ///< the hop began before the reset floor: no values
    RerovevHostClock clock;
};

/** One radar point: the programme end of the hop that completed it, and its loudness (LUFS). */
struct StemRadarPoint {
    std::int64_t sample = 0;
    double momentary = 0.0;
    double shortTerm = 0.0;
};

/** A hop the core completed while a window was metered, with the host reading it took then. */
struct StemPendingHop {
    ProgrammeHopEvent hop{};
    RerovevHostClock reading{};
};

/** What metering one window writes besides the core: the window's transport runs go through this
    copy of the meter's clocks, the core's hop observer collects the hops here, and the snapshot is
    taken here. Prepared from the meter and published into it under the mutex; in between only the
    metering thread touches it. */
struct StemMeterRun {
    bool lent = false; ///< prepared and not yet published
    const AnalysisSnapshot* window = nullptr;
    RerovevHostTimecode timecode{};
    bool continuous = false;
    std::int64_t firstFrame = 0; ///< the window's first frame not metered yet
    std::int64_t resetFloor = 0;
    double sampleRate = 0.0;
    StemTimelineClock clock;
    ProgrammeTransportClock transportClock;
    std::uint8_t lastTransportState = 0;
    std::vector<StemPendingHop> hops; ///< capacity reserved by `prepareMeter`; never grows in the observer
    bool hopsLost = false;
    Snapshot snapshot;
};

struct StemMeter {
    static constexpr std::size_t kMaxShortRows = 6000;
    static constexpr std::size_t kFirstShortRows = 32;
    static constexpr std::size_t kHopRing = 600;
    static constexpr std::size_t kSecondRing = 3600;
    static constexpr std::size_t kHistogramBins = 160;
    static constexpr std::int32_t kTruePeakLeadIn = 12;
    /** A meter not updated for longer than this is not readable (steady nanoseconds). */
    static constexpr std::int64_t kReadableNs = 2'000'000'000;

    StemMeter();
    StemMeter(const StemMeter&) = delete;
    StemMeter& operator=(const StemMeter&) = delete;

    // Identity and state.
    std::string owner; ///< publisher's connection (stem) or group id (group)
    std::string room;
    std::vector<std::string> labels;
    std::int32_t generation = 0;
    std::uint32_t continuityEpoch = 0;
    std::uint64_t sessionSerial = 0;
    std::int64_t sampleEnd = 0;
    bool resetRequested = false;
    bool plainRmsAttested = true;
    bool incomplete = false;
    std::uint8_t lastTransportState = 0;
    std::int64_t updated = 0; ///< steady nanoseconds of the last metered window
    RerovevSharedPCM::GroupClock groupClock{};

    /** Shared with an upload that meters a window without the mutex, so that dropping the meter
        meanwhile leaves that upload's core and run alive. Other threads only read the core's rate. */
    std::shared_ptr<MeterCore> core;
    std::shared_ptr<StemMeterRun> run; ///< the core's hop observer writes here; null without a core
    Snapshot snapshot;

    // History.
    RerovevMasterTimeline timeline{RerovevMasterTimeline::Storage::OnDemand};
    std::uint64_t hopCount = 0;
    std::vector<StemShortRow> shortRows;
    bool shortRowsFailed = false;
    std::array<StemRadarPoint, kHopRing> hopRing{};
    std::array<StemRadarPoint, kSecondRing> secondRing{};
    double secondMaxMomentary = 0.0;
    double secondMaxShortTerm = 0.0;
    bool secondIncomplete = false;
    std::array<std::uint64_t, kHistogramBins> momentaryHistogram{};
    std::array<std::uint64_t, kHistogramBins> shortTermHistogram{};
    std::int64_t resetFloor = 0;

    StemTimelineClock clock;
    ProgrammeTransportClock transportClock;

    /** The plain RMS may be reported: attested and the core's reading present. */
    bool plainRmsOk() const noexcept { return plainRmsAttested && snapshot.plainRms.recorded; }

    /** Back to a new meter (no core, all history gone); the address stays. */
    void clearAll() noexcept;
};

/** Copies a timecode into a clock reading, keeping the frame-rate base only for 24, 25, 30, 50 and
    60, pulldown only with 24, 30 and 60, drop only with 30 and 60 (0 otherwise). */
void keepSupportedTimecode(RerovevHostClock& clock, std::uint32_t base, bool pulldown, bool drop, bool originKnown,
                           double origin) noexcept;

/** The histogram bin of a loudness value, or -1 when it is not counted (not finite, or -70 and below). */
int stemHistogramBin(double lufs) noexcept;

/** Meters one window (a stem packet or a group read): continues the meter or rebuilds it (new
    session serial from ++`nextStemSession`), marks gaps, runs the core by transport state (a
    stopped run pauses it unless `continuous`). `severalMembers`: a group of more than one member.
    `now`: steady nanoseconds. Throws std::bad_alloc when memory runs out (the caller drops the meter).
    The three steps below in one go. */
void recordMeter(StemMeter& meter, const std::string& owner, const std::string& room, const AnalysisSnapshot& window,
                 bool severalMembers, const RerovevHostTimecode& hostTimecode, bool continuous,
                 std::uint64_t& nextStemSession, std::int64_t now);

/** Under the mutex: everything of `recordMeter` that decides what the window does (rebuild and
    session serial, gap marks), then lends the meter's run (`lent`) for the rest. False when the
    window adds nothing (nothing lent). `window` must outlive `publishMeter`. Throws std::bad_alloc. */
bool prepareMeter(StemMeter& meter, const std::string& owner, const std::string& room, const AnalysisSnapshot& window,
                  bool severalMembers, const RerovevHostTimecode& hostTimecode, bool continuous,
                  std::uint64_t& nextStemSession);
/** With or without the mutex, only by the thread that prepared the run: runs `core` (the meter's
    core when it was lent) over the window and takes the snapshot. */
void runMeter(MeterCore& core, StemMeterRun& run) noexcept;
/** Under the mutex: records the run's hops into the meter, then its clocks and snapshot, with the
    window's end as `sampleEnd` and `now` as `updated`; the run is no longer lent. The caller checks
    that `run` is still the meter's own. Throws std::bad_alloc when hops were lost (drop the meter). */
void publishMeter(StemMeter& meter, StemMeterRun& run, std::int64_t now);

/** Records one hop into the meter given as `context`, with the host reading of the meter's clock. */
void recordStemHop(void* context, const ProgrammeHopEvent& hop) noexcept;

/** Drops stem meters without an active Stem source of the meter's id, connection, room, labels
    and core rate (and meters without a core). */
void pruneStemMeters(std::map<std::string, StemMeter>& meters,
                     const std::vector<RerovevRoomAuthority::Source>& sources);
/** Drops group meters without a group of that id, with members and the meter's generation. */
void pruneGroupMeters(std::map<std::string, StemMeter>& meters, const std::vector<RerovevRoomAuthority::Group>& groups);

} // namespace kirvo
