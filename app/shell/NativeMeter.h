#pragma once

// The page's native meter: the seven unprivileged commands ("list", "start", "stop", "meter",
// "rerovevStemDelay", "resetRoom", "transportSync"), the snapshot pump and the forwarding of the
// audio input's Zadudiv reports as page events. Main thread, except the hooks (see makeHooks).
//
// The pump: from a successful "start" until the next start or "stop", 60 ticks a second on
// average (due times on a 1/60 s grid), each sending "nativeHistoryStatistics" when the input answers statistics and a
// "snapshot" when a new meter JSON exists (its text is inserted unparsed); while a running
// Zadudiv source is not "online" neither goes out. A running shared-room stem's name is looked
// up at most once a second on the work queue, one lookup in flight, and sent as "rerovevName"
// when it differs from the last name sent (the device name at start).

#include "input/MainExecutor.h"
#include "input/NativeInput.h"
#include "input/RerovevHooks.h"
#include "unix/WorkQueue.h"
#include "json/JsonValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kirvo {

/// What the shell uses of the audio input (NativeInput; tests use a fake).
class MeterInput {
public:
    virtual ~MeterInput() = default;
    virtual bool running() const = 0;
    virtual std::uint64_t currentSession() const = 0;
    virtual std::optional<NativeInput::StartError> start(const std::string& uid, std::int64_t measurement,
                                                         std::span<const std::string> labels,
                                                         std::int64_t stemDelay) = 0;
    virtual void stop() = 0;
    virtual void command(const MeterCommand& command) = 0;
    virtual std::optional<NativeInput::Snapshot> takeSnapshot() = 0;
    virtual std::optional<NativeInput::HistoryStatistics> readHistoryStatistics() = 0;
    virtual std::vector<NativeInput::Device> sources() = 0;
    virtual NativeInput::Source source() const = 0;
    virtual double sampleRate() const = 0;
    /// Called on the hooks' threads.
    virtual std::uint64_t currentRerovevResetEpoch() const = 0;
    virtual void setRerovevStemDelay(const std::string& uid, std::uint64_t session, std::int64_t delayMs) = 0;
    /// See NativeInput::captureLost.
    virtual std::optional<std::string> captureLost(std::chrono::duration<double> now) = 0;
};

/// The room client's calls used here; each may block on room I/O.
class MeterRoom {
public:
    virtual ~MeterRoom() = default;
    /// The room's sources in the room's private directory, in the order listed.
    virtual std::vector<RerovevRoomClient::Source> sources() = 0;
    virtual std::optional<RerovevRoomClient::Source> source(const std::string& uid) = 0;
    /// The room authority's room reset; true on success.
    virtual bool resetRoom(const std::string& uid) = 0;
    virtual bool setTransportSync(const std::string& uid, const std::string& mode) = 0;
    virtual std::optional<std::string> transportSync(const std::string& uid) = 0;
};

/// The LAN receiver's calls: its device rows and the reads the input makes through its hooks.
/// Any thread; the receiver guards its own state.
class MeterLan {
public:
    using Room = RerovevRoomClient;
    virtual ~MeterLan() = default;
    virtual JsonValue::Array nativeSources() = 0;
    virtual std::optional<Room::Source> source(const std::string& uid) = 0;
    virtual std::optional<Room::Programme> programme(const std::string& uid) = 0;
    virtual std::optional<Room::PlainRms> plainRms(const std::string& uid) = 0;
    virtual std::optional<Room::ProgrammeRadar> programmeRadar(const std::string& uid, const Room::Programme&) = 0;
    virtual std::optional<Room::ProgrammeDistribution>
    programmeDistribution(const std::string& uid, std::uint64_t session, const std::string& epoch) = 0;
    virtual std::optional<Room::ProgrammeTimelinePage> programmeTimeline(const std::string& uid, std::uint64_t session,
                                                                         const std::string& epoch,
                                                                         std::optional<std::uint64_t> afterIndex,
                                                                         std::int64_t limit) = 0;
    virtual std::optional<Room::PCM> takeNativePCM(const Room::Source& source, std::int64_t frames,
                                                   const std::optional<Room::PCMCursor>& cursor,
                                                   std::int64_t stemDelayMs) = 0;
};

/// The one device row of the synthetic self-test modes.
struct SyntheticRow {
    std::int64_t channels = 0;
    std::string name;
};

/// The synthetic row for the input's switches, or nothing outside the synthetic modes.
std::optional<SyntheticRow> syntheticRow(const NativeInput::ProcessState& process, std::int64_t measured);

class NativeMeter {
public:
    struct Services {
        MeterInput& input;
        MeterRoom& room;
        MeterLan& lan;
        /// Must accept tasks from any thread.
        MainExecutor& main;
        WorkQueue& work;
        /// Evaluates a script in the page without waiting (main thread).
        std::function<void(const std::string& script)> evaluate;
        /// Seconds of a monotonic clock (the stem-name throttle).
        std::function<double()> uptime;
        std::optional<SyntheticRow> synthetic{};
    };

    explicit NativeMeter(Services services);
    ~NativeMeter();
    NativeMeter(const NativeMeter&) = delete;
    NativeMeter& operator=(const NativeMeter&) = delete;

    /// One unprivileged native command (the whole body); unknown ones are ignored.
    void handleNative(const JsonValue& body);
    /// (Re)starts the pump; without a running source there is none.
    void startSnapshotPump();
    /// The event form (see dispatchScript); main thread.
    void dispatch(std::string_view event, const JsonValue& payload);

    /// The input's Zadudiv hooks: event hooks copy their arguments and hop to the main thread
    /// holding only a liveness token; the session (and where it matters the uid) is checked
    /// again there. onRerovevReset reads the reset epoch on the caller's thread. The LAN reads
    /// pass straight through to the receiver on the caller's thread.
    RerovevHooks makeHooks();

    bool pumping() const noexcept { return pump_.has_value(); }
    const std::string& meterResetToken() const noexcept { return meterResetToken_; }

private:
    struct Pump {
        std::uint64_t generation = 0;
        std::uint64_t ticks = 0;
        double startedAt = 0; ///< uptime seconds
        std::optional<std::string> stemUID;
        std::uint64_t session = 0;
    };

    void list();
    void start(const JsonValue& body);
    void stop(const JsonValue& body);
    void meter(const JsonValue& body);
    void stemDelay(const JsonValue& body);
    void resetRoom(const JsonValue& body);
    void transportSync(const JsonValue& body);

    void scheduleTick();
    /// The running capture stopped delivering: stop it and tell the page.
    void sourceLost(const std::string& message);
    void tick();
    void refreshRerovevStemName(const std::string& uid, std::uint64_t session);
    /// Whether uid names the running Zadudiv source.
    bool runningRerovev(const std::string& uid) const;

    Services s_;
    std::optional<Pump> pump_;
    std::uint64_t pumpGeneration_ = 0;
    std::string meterResetToken_ = "0";
    std::string rerovevStatus_ = "online";
    std::uint64_t sourceListSerial_ = 0;
    std::string rerovevStemName_;
    double nextRerovevStemNameCheck_ = 0;
    bool rerovevStemNameLookupPending_ = false;
    /// Read and reset on the main thread only.
    std::shared_ptr<NativeMeter*> alive_;
};

/// Canonical decimal text: digits only, no leading zero, at least 1, within 64 bits.
bool isCanonicalDecimal(std::string_view text);

} // namespace kirvo
