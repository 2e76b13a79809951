#pragma once

// The application's audio input: one object for the life of the process that feeds exactly one
// source at a time (an input device, the system output, a Zadudiv source or the synthetic test
// source) into one native meter core; what it can capture, and the rules a measurement must
// pass.
//
// Threads: the shell calls every operation on the main thread; the teardown's retries run on
// the main executor. coreLock guards the core, the session and the level settings; it is taken
// by the main thread and by the synthetic tick on its serial queue, never by a capture thread
// (the capture gate shuts those out). takeSnapshot, readHistoryStatistics, feed, analysis and
// currentSession touch only what coreLock guards. A Zadudiv source is pulled on the
// "kirvo.rerovev.receiver" queue, which takes coreLock to meter or reset and to read the
// session, and never calls a hook while holding it. Programme timelines are paged on
// "kirvo.rerovev.timeline" under a lock of their own, never held over a fetch or a hook.
// Work queued on the input's serial queues and its timers hold it weakly, and never wait for
// the main thread (stop waits for them).

#include "input/CaptureResources.h"
#include "input/CaptureTeardown.h"
#include "input/MainExecutor.h"
#include "input/MeterCalls.h"
#include "input/RerovevHooks.h"
#include "input/RerovevState.h"
#include "input/platform/AudioSystem.h"
#include "input/platform/CaptureStream.h"
#include "kmc/kmc.h"
#include "room/RerovevRoomClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

class CaptureGate;
class RepeatingTimer;
class SerialQueue;
struct SyntheticTones;

/// One meter command of the page, as the shell parsed it; each field is set only when the
/// message carried it with the right type.
struct MeterCommand {
    std::optional<std::string> type{};   ///< "reset", "running", "layout", "features", "levels"
    std::optional<bool> value{};         ///< "running": absent means on
    std::optional<bool> levels{};        ///< "features": absent means off
    std::optional<double> rmsWindowMs{}; ///< "levels"
    std::optional<bool> aes17{};         ///< "levels"
};

class NativeInput : public std::enable_shared_from_this<NativeInput> {
public:
    /// One capturable source or output device.
    struct Device {
        std::uint32_t id = 0;        ///< position + 1 for an input PCM; the server's index for an output
        std::string uid;             ///< PCM name, output name, or a system-output uid (tapPrefix…)
        std::string name;            ///< what people read; empty when unknown
        std::int64_t inputs = 0;     ///< channels a capture delivers (output channels for outputs and taps)
        double rate = 0;             ///< sample rate in Hz; 0 when unknown
        std::string kind{kindInput}; ///< kindInput, kindOutput, kindTap (other sources add their own)
        bool operator==(const Device&) const = default;
    };

    /// Why a start failed: a kebab-case code word and the text people read.
    struct StartError {
        std::string code;
        std::string message;
        bool operator==(const StartError&) const = default;
    };

    static constexpr std::string_view kindInput = "input";
    static constexpr std::string_view kindOutput = "output";
    static constexpr std::string_view kindTap = "tap";

    /// Uids that name the system output: the prefix followed by an output's uid, or
    /// systemTapUID for the current default output.
    static constexpr std::string_view tapPrefix = "kirvo:tap:";
    static constexpr std::string_view systemTapUID = "kirvo:tap:default";
    /// The system-output entry's name: this text followed by the default output's name.
    static constexpr std::string_view systemOutputNamePrefix = "System output · ";

    // Device lists. Nothing is cached: every call asks the machine afresh. Failures give empty
    // lists or nothing.

    /// Capturable input PCMs in the library's order: one-way output PCMs and "null" left out,
    /// kept only when a non-blocking capture open succeeds. inputs: the only channel count
    /// allowed, else 2 when allowed, else the fewest; rate: 48,000 Hz when allowed, else the
    /// nearest allowed rate; id: position in this list + 1.
    static std::vector<Device> devices(AudioSystem& system);

    /// The system output first (only when a sound server answers with a default output that has
    /// channels), then devices().
    static std::vector<Device> sources(AudioSystem& system);

    /// The sound server's default output; nothing without a server or a default output.
    static std::optional<Device> defaultOutputDevice(AudioSystem& system);

    /// The output with this index, or the first whose uid equals the text; only outputs with
    /// channels count.
    static std::optional<Device> outputDevice(AudioSystem& system, std::uint32_t id);
    static std::optional<Device> outputDevice(AudioSystem& system, std::string_view uid);

    // Selection rules. Each gives the first violation as the text the user sees, or nothing.

    /// Label by label: empty, not valid UTF-8, over 32 bytes, a comma, a control character
    /// (below U+0020 or U+007F); then any two labels equal. An empty list passes.
    static std::optional<std::string> labelProblem(std::span<const std::string> labels);

    /// Joins the labels with "," and checks that the text splits back into the same distinct
    /// labels. An empty list fails ("CSV does not round-trip: ").
    static std::optional<std::string> csvProblem(std::span<const std::string> labels);

    /// labelProblem, and when it finds nothing, csvProblem.
    static std::optional<std::string> labelOrCsvProblem(std::span<const std::string> labels);

    /// Whether `measurement` channels (0: every captured channel) fit `capture` captured ones.
    static std::optional<std::string> measurementProblem(std::int64_t measurement, std::int64_t capture);

    /// The labels joined with ",".
    static std::string joinLabels(std::span<const std::string> labels);

    /// The name people read for the layer a source of this kind is captured through: "PulseAudio"
    /// for the system output, "ALSA" for an input device, "Synthetic" for the synthetic source;
    /// empty for others.
    static std::string_view audioSystemName(std::string_view sourceKind);

    /// Channels of a capture whose first channels are measured.
    struct ChannelSelection {
        std::vector<std::string> captureLabels;       ///< "Ch1" … with given labels in front
        std::vector<std::int32_t> measurementIndices; ///< 0 … measured − 1
        std::vector<std::string> measurementLabels;   ///< the given labels, or "Ch1" …
        std::string captureRoleOrigin;                ///< "user-layout" with given labels, else "unknown"
    };
    /// Labels for `capture` channels of which the first `measured` (≤ capture) are measured; the
    /// given labels (may be empty) name the measured ones. A problem gives the "selection-invalid"
    /// message ("expected M measurement labels, got n", "measurement layout rejected: …",
    /// "capture labels rejected: …") and leaves `out` alone.
    static std::optional<std::string> selectChannels(std::int64_t capture, std::int64_t measured,
                                                     std::span<const std::string> given, ChannelSelection& out);

    // ---- The running input ----

    /// Uids of Zadudiv sources begin with this.
    static constexpr std::string_view connectPrefix = "kirvo:connect:";
    /// The synthetic source's device row.
    static constexpr std::string_view syntheticUID = "kirvo:synthetic";
    static constexpr std::string_view syntheticNamePrefix = "KIRVO Synthetic · ";
    static constexpr std::string_view kindSynthetic = "synthetic";
    static constexpr std::string_view kindRerovev = "rerovev";
    /// Channel count of the plain synthetic source.
    static constexpr std::int64_t syntheticChannels = 2;
    /// Bytes of the snapshot buffer.
    static constexpr std::size_t kJsonBufBytes = 65536;
    /// Limit of the synthetic (and Zadudiv) session counter: the gate's largest token.
    static std::uint64_t syntheticSessionLimit() noexcept;

    /// Process-wide settings the shell makes once at launch (a fresh one per test).
    struct ProcessState {
        bool analysisSelfTestMode = false;          ///< starts go to the synthetic source
        bool captureSelectionMode = false;          ///< the synthetic source imitates a wide capture device
        std::int64_t syntheticCaptureChannels = 32; ///< raw channels in capture-selection mode
    };

    /// What the input runs on; every reference outlives the input.
    struct Environment {
        AudioSystem& system;
        CaptureGate& gate;
        MainExecutor& main;          ///< the teardown's retries
        SerialQueue& syntheticQueue; ///< "kirvo.synthetic"
        ProcessState& process;
        /// An unopened capture stream for a uid (an input PCM or a "kirvo:tap:" uid).
        std::function<std::shared_ptr<CaptureStream>(const std::string& uid)> makeStream;
        /// The room client; without one every Zadudiv source is offline.
        RerovevRoomClient* room = nullptr;
        /// "kirvo.rerovev.receiver": the Zadudiv pulls and stem-delay tasks; without one every
        /// Zadudiv source is offline.
        SerialQueue* rerovevQueue = nullptr;
        /// The meter core calls of the Zadudiv receiver.
        MeterCalls meter{};
        /// "kirvo.rerovev.timeline": pages through a programme's timeline; without one no
        /// timeline pages are read.
        SerialQueue* rerovevTimelineQueue = nullptr;
    };

    /// What the shell reports about the running source; all empty or 0 when idle.
    struct Source {
        std::string deviceName;
        std::int64_t channels = 0; ///< measured
        std::int64_t captureChannels = 0;
        std::vector<std::string> captureLabels;
        std::vector<std::string> measurementLabels;
        std::vector<std::int64_t> measurementIndices;
        std::string captureRoleOrigin{"unknown"}; ///< "user-layout", "unknown", or the source's own
        std::string physicalSourceUID;
        std::string sourceKind{kindInput}; ///< "input", "tap", "rerovev" or "synthetic"
    };

    struct Snapshot {
        std::uint64_t session = 0;
        std::uint64_t rerovevResetEpoch = 0; ///< 0 unless a Zadudiv source runs
        std::string json;
    };

    struct HistoryStatistics {
        std::uint64_t session = 0;
        std::string uid;
        std::uint64_t rerovevResetEpoch = 0;
        kmc_history_statistics_v1 point{};
    };

    /// Level settings and runningOn: every new core starts with them.
    struct LevelSettings {
        bool levelsOn = false;
        bool aes17 = false;
        double rmsMs = 300;
        bool runningOn = true;
    };

    /// Hold it in a shared pointer (create does): queued work reaches it through weak references.
    static std::shared_ptr<NativeInput> create(Environment environment);
    explicit NativeInput(Environment environment);
    /// Releases the fields only. Destroying an input that still runs a source is a caller error
    /// (asserted in debug builds): stop it first.
    ~NativeInput();
    NativeInput(const NativeInput&) = delete;
    NativeInput& operator=(const NativeInput&) = delete;

    /// (level, message), level "warn", "info" or "error", on the main thread.
    void setOnLog(std::function<void(std::string_view level, std::string_view msg)> onLog);

    /// Stops the current source, then starts the one the uid names: "kirvo:connect:…" a Zadudiv
    /// source; in the analysis self-test the synthetic source; "kirvo:tap:…" the system output;
    /// another uid that input device; an empty uid the system output when it is listed first,
    /// else the first input device. Nothing on success, else the error (the input is then idle,
    /// apart from a teardown parked by a unit that failed after the gate opened). stemDelay is
    /// only for Zadudiv sources.
    std::optional<StartError> start(const std::string& uid, std::int64_t measurement,
                                    std::span<const std::string> measurementLabels, std::int64_t stemDelay = 0);
    /// Stops every source, hands a running capture to the teardown (parked when it does not
    /// finish), destroys the core and resets the source fields. Harmless when idle.
    void stop();
    /// One meter command; ignored without a type or with an unknown one.
    void command(const MeterCommand& command);

    /// The newest meter JSON, handed out once; nothing while idle or when none is new.
    std::optional<Snapshot> takeSnapshot();
    std::optional<HistoryStatistics> readHistoryStatistics();
    /// The legacy feed view: (frames + 4096) float32 values as bytes, all zero without a core.
    /// frames below 0 count as 0, above 16,777,216 as that (the shell asks for 32 … 32,768).
    std::vector<std::uint8_t> feed(std::int64_t frames);
    /// One analysis packet for frames clamped to 32 … 32,768; nothing without a core or data.
    std::optional<std::vector<std::uint8_t>> analysis(std::int64_t frames);

    // ---- Zadudiv sources ----

    /// Pull period of a running Zadudiv source (60 pulls a second).
    static constexpr std::chrono::nanoseconds kRerovevPullPeriod{16'666'667};
    /// Without a metered window for this long the pull reports a stall.
    static constexpr std::chrono::seconds kRerovevStallAfter{3};
    /// Largest stem delay, and its step.
    static constexpr std::int64_t kMaxStemDelayMs = 300;
    static constexpr std::int64_t kStemDelayStepMs = 5;

    /// Set on the main thread while no Zadudiv source runs.
    void setRerovevHooks(RerovevHooks hooks);
    /// The page's stem delay for the running source: a delay outside 0 … 300 ms or not a multiple
    /// of 5 is ignored; otherwise a task on the receiver queue applies it when uid and session
    /// still name the running source and it accepts a delay (canDelayStem).
    void setRerovevStemDelay(const std::string& uid, std::uint64_t session, std::int64_t delayMs);
    /// Meter resets of the running Zadudiv source; 0 for other sources and when idle.
    std::uint64_t currentRerovevResetEpoch() const;
    /// One pull of the running Zadudiv source: the pull timer calls it on the receiver queue;
    /// tests call it directly (on the thread that owns the queue). Does nothing when idle.
    void pullRerovev();
    /// Rows asked for per timeline page, and pages per timeline task before it yields to the
    /// next programme poll.
    static constexpr std::int64_t kRerovevTimelinePageRows = 1024;
    static constexpr int kRerovevTimelineMaxPages = 100;
    /// The timeline paging state, read under its lock (for checks and the probe).
    struct RerovevTimelineView {
        std::uint64_t ticket = 0;
        std::optional<std::uint64_t> serial;
        std::optional<std::string> epoch;
        std::optional<std::uint64_t> cursor; ///< rows after this index come next; none: from the first
        bool inFlight = false;
    };
    RerovevTimelineView rerovevTimeline() const;
    /// Whether a source accepts a stem delay: a LAN group route, or a shared stem or group route.
    static bool canDelayStem(const RerovevRoomClient::Source& source);
    /// The running Zadudiv state, for checks on the receiver queue's thread.
    const RerovevState& rerovevState() const noexcept { return rerovev_; }

    /// Without a metered frame for this long a running device or system-output capture is lost.
    static constexpr std::chrono::seconds kCaptureStallAfter{3};
    /// Whether the running device or system-output capture stopped delivering: its reads ended by
    /// themselves (the device or the sound server went away) or no frame came for
    /// kCaptureStallAfter. The text people read, or nothing while it delivers and for other
    /// sources. The caller polls it (main thread) with a monotonic clock's reading and stops the
    /// input.
    std::optional<std::string> captureLost(std::chrono::duration<double> now);

    /// True while a capture unit, the synthetic timer or the Zadudiv pull timer exists.
    bool running() const;
    /// The running source's session, 0 when idle.
    std::uint64_t currentSession() const;
    std::vector<Device> sources();
    std::vector<Device> devices();

    const Source& source() const noexcept { return source_; }
    /// Sample rate of the running (or last) source; stop keeps it.
    double sampleRate() const noexcept { return sampleRate_; }
    LevelSettings levelSettings() const;
    const std::string& lastRejectedCommand() const noexcept { return lastRejectedCommand_; }
    /// The teardown waiting for retries, and whether device capture is off for good.
    bool parked() const noexcept { return teardowns_.parked() != nullptr; }
    bool nativeDisabled() const noexcept { return teardowns_.nativeDisabled(); }
    bool quarantined() const noexcept { return teardowns_.quarantined() != nullptr; }
    /// The teardowns of this input's captures (parked and quarantined ones included).
    TeardownControl& teardownControl() noexcept { return teardowns_; }
    /// Helper ids of a running system-output capture (0 otherwise).
    std::uint32_t aggID() const noexcept { return aggID_; }
    std::uint32_t tapID() const noexcept { return tapID_; }
    /// Synthetic state, for checks: the running tone table, or null.
    const SyntheticTones* syntheticTones() const noexcept { return synthetic_.get(); }

private:
    std::shared_ptr<CaptureStream> makeStream(const std::string& uid) const;
    std::optional<StartError> startDevice(const std::string& uid, std::int64_t measurement,
                                          std::span<const std::string> labels);
    std::optional<StartError> startSystemOutput(const std::string& uid, std::int64_t measurement,
                                                std::span<const std::string> labels);
    std::optional<StartError> captureDevice(std::shared_ptr<CaptureStream> stream, const Device& device,
                                            std::int64_t measurement, std::span<const std::string> labels);
    std::optional<StartError> startSynthetic(std::int64_t measurement, std::span<const std::string> labels);
    void syntheticTick();
    void stopSynthetic();

    std::optional<StartError> startRerovev(const std::string& uid, std::int64_t measurement,
                                           std::span<const std::string> labels, std::int64_t stemDelayMs);
    std::optional<RerovevRoomClient::Source> resolveRerovev(const std::string& uid) const;
    std::optional<RerovevRoomClient::PCM> takeRerovevPCM(const RerovevRoomClient::Source& source, std::int64_t frames);
    void rerovevMissing(const RerovevRoomClient::Source& source);
    void rerovevWindow(const RerovevRoomClient::Source& source, RerovevRoomClient::PCM pcm);
    void meterRerovev(const RerovevRoomClient::PCM& pcm, std::int64_t count, bool discontinuity);
    void reportRerovevStall(const RerovevRoomClient::Source& source, const std::string& status);
    void reportRerovevStatus(const RerovevRoomClient::Source& source, const std::string& word);
    void stopRerovev();
    std::chrono::nanoseconds rerovevNow() const;
    // Plain RMS and programme polls inside the pull, and the timeline paging they start.
    void rerovevLanMissingProgrammeStep(const RerovevRoomClient::Source& source);
    void rerovevLanPlainRmsStep(const RerovevRoomClient::Source& found);
    void rerovevSharedPlainRmsStep(const RerovevRoomClient::Source& source);
    void rerovevProgrammePolls(const RerovevRoomClient::Source& source, std::chrono::nanoseconds now);
    void clearRerovevTimeline();
    /// The once-a-second gate shared by every programme poll of a pull (receiver queue).
    bool nowForRerovevProgrammePoll(std::chrono::nanoseconds now);
    void rerovevProgrammeReport(const std::string& uid, std::uint64_t session,
                                const RerovevHooks::Shared<RerovevRoomClient::Programme>& programme,
                                const RerovevHooks::Shared<RerovevRoomClient::ProgrammeDistribution>& distribution,
                                const RerovevHooks::Shared<RerovevRoomClient::ProgrammeRadar>& radar);
    void reportRerovevPlainRms(const std::string& uid, const std::optional<RerovevRoomClient::PlainRms>& rms);
    /// Makes sure a timeline task runs for the target (serial, epoch); an epoch marks a LAN route.
    void pullRerovevTimeline(const std::string& uid, std::uint64_t session, std::uint64_t serial,
                             const std::optional<std::string>& epoch);
    struct RerovevTimelineTask;
    void runRerovevTimeline(const RerovevTimelineTask& task);

    Environment env_;
    mutable std::mutex coreLock_;
    TeardownControl teardowns_;

    // Guarded by coreLock_.
    kmc* core_ = nullptr;
    std::uint64_t captureSession_ = 0;
    std::uint64_t syntheticSession_ = 0;
    bool coreIsRerovev_ = false;
    std::string coreUID_; ///< physicalSourceUID of the core's source, for readers off the main thread
    std::uint64_t rerovevResetEpoch_ = 0;
    LevelSettings settings_;
    std::vector<char> jsonBuf_;

    // Main thread only.
    std::shared_ptr<CaptureStream> unit_;
    std::shared_ptr<CaptureResources> captureRes_;
    std::uint32_t aggID_ = 0;
    std::uint32_t tapID_ = 0;
    Source source_;
    double sampleRate_ = 48000;
    // The capture's frame count at its last change, and when that was seen (none: not yet).
    std::uint64_t lostCheckFrames_ = 0;
    std::optional<std::chrono::duration<double>> lostCheckAt_;
    std::string lastRejectedCommand_;

    // The synthetic source: the timer exists while it runs; the tones are touched by the tick
    // while it does, and by start and stop around it.
    std::unique_ptr<RepeatingTimer> syntheticTimer_;
    std::unique_ptr<SyntheticTones> synthetic_;

    // The Zadudiv source: the timer exists while it runs; see RerovevState for who touches what.
    RerovevHooks rerovevHooks_;
    std::unique_ptr<RepeatingTimer> rerovevTimer_;
    RerovevState rerovev_;
    /// Last transport report; kept across sources.
    std::optional<std::chrono::nanoseconds> rerovevLastTransportAt_;
    /// Last programme poll let through (absent: the distant past); receiver queue only.
    std::optional<std::chrono::nanoseconds> rerovevLastProgrammePollAt_;

    // Timeline paging. The lock guards the five members below only and is never held during a
    // fetch or a hook call. The ticket moves whenever the target changes or is cleared; a task
    // holding an older ticket stops at its next check.
    mutable std::mutex rerovevTimelineLock_;
    std::uint64_t rerovevTimelineTicket_ = 0;
    std::optional<std::uint64_t> rerovevTimelineSerial_;
    std::optional<std::string> rerovevTimelineEpoch_;
    std::optional<std::uint64_t> rerovevTimelineCursor_;
    bool rerovevTimelineInFlight_ = false;
};

} // namespace kirvo
