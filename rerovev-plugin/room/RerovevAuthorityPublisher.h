#pragma once
// One Zadudiv instance's link to room-warden: a thread at 120 ticks a second that registers the
// instance's source, learns its role, hands bus-format requests and results over, sets and reads
// the transport-sync mode, resets the room, imports a saved master session, uploads the newest PCM
// and fetches the programme loudness of a master.
//
// Locks are held only to copy fields, never during socket traffic and never two at a time. The
// processor writes `formatState`, `hostRateWord` and `hostEditOrigin` without a lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "room/RerovevBroker.h"
#include "room/RerovevPublisherWire.h"
#include "unix/UniqueFd.h"
#include "wire/RerovevTransportSync.h"

namespace kirvo {

class RerovevAuthorityPublisher {
public:
    struct LayoutRequest {
        std::uint64_t requestId = 0;
        std::uint32_t busFormat = 0;
        std::uint32_t generation = 0;
        std::string epoch;
        friend bool operator==(const LayoutRequest&, const LayoutRequest&) = default;
    };

    /// What the processor's settings show.
    struct Status {
        int role = -1;
        bool standby = false;
        int resetResult = 0;
        int transportSync = -1;
        std::string programmeJson;
    };

    static constexpr std::int64_t kTickNs = 8'333'333;
    static constexpr std::int64_t kHeartbeatNs = 200'000'000;
    static constexpr std::int64_t kProgrammeNs = 1'000'000'000;
    static constexpr std::size_t kMaxSessionImageBytes = 536'870'912;
    static constexpr int kCatchUpFrames = 32768;
    /// Frames taken beyond the new ones, for audio that arrives between the probe and the take.
    static constexpr int kTakeSlackFrames = 1024;
    static constexpr std::size_t kMaxBreakPoints = 17;
    static constexpr const char* kThreadName = "kirvo-publish";

    /// "/tmp/kirvo-connect-" and the real user id.
    static std::string defaultDirectory();

    /// Starts the thread. `broker` must outlive the publisher.
    RerovevAuthorityPublisher(std::string sourceId, std::string directory,
                              RerovevBroker& broker = RerovevBroker::instance());
    /// Stops and joins the thread (within one tick, or after an exchange in progress times out).
    ~RerovevAuthorityPublisher();
    RerovevAuthorityPublisher(const RerovevAuthorityPublisher&) = delete;
    RerovevAuthorityPublisher& operator=(const RerovevAuthorityPublisher&) = delete;

    /// Queues a master session image for import; an empty or over-long image is ignored.
    void queueSessionImport(std::vector<std::uint8_t> image);
    /// Asks for a room reset (only while master); `resetResult` becomes 0 until it is done.
    void requestReset();
    /// Sets the mode to send at the next heartbeat of a master, and shows it meanwhile.
    void requestTransportSync(RerovevTransportSync::Mode mode);
    /// Takes the waiting layout request out, if any.
    std::optional<LayoutRequest> takeLayoutRequest();
    /// Stores the processor's handling of a request, reported with every later FORMATSTATE.
    void storeLayoutResult(std::uint64_t requestId, int result, const std::string& epoch);
    Status status() const;

    /// bits 0-7 bus format id, 8-15 channel count, 16 and up layout generation; 0: nothing to report.
    static std::uint64_t formatWord(std::uint32_t busFormat, std::uint32_t channels, std::uint32_t generation);

    const std::string sourceId;
    const std::string directory;

    std::atomic<int> role{-1};
    std::atomic<bool> standby{false};
    std::atomic<bool> resetRequested{false};
    std::atomic<int> resetResult{0};
    std::atomic<int> transportSync{-1};
    std::atomic<int> requestedTransportSync{-1};
    std::atomic<std::uint64_t> formatState{0};
    std::atomic<std::uint32_t> hostRateWord{0};
    std::atomic<double> hostEditOrigin{0.0};

private:
    using SteadyNs = std::int64_t;

    struct Capabilities {
        int transport = -1; ///< -1 unknown
        bool clockRuns = false;
        bool timecode = false;
        bool position = false;
    };

    /// State of one connection; reset whenever it is lost.
    struct Connection {
        platform::UniqueFd fd;
        std::string acceptedLine;
        SteadyNs heartbeatDue = 0;
        SteadyNs programmeDue = 0;
        Capabilities capabilities;
        std::int64_t lastGeneration = -1;
        std::int64_t sampleCursor = 0;
    };

    void run_();
    void tick_();
    bool register_(const RerovevBroker::Source& source, SteadyNs t0);
    bool reportFormat_();
    bool syncTransport_();
    void resetRoom_();
    bool importSession_();
    bool learnCapabilities_();
    bool publishPCM_();
    bool sendWindow_(const AnalysisSnapshot& window, const rerovevPublisherWire::UploadFields& fields);
    void fetchProgramme_(SteadyNs t0);
    bool ask_(const std::string& line, std::string& reply, std::size_t cap);
    void loseConnection_();
    void setProgramme_(std::string json);

    RerovevBroker& broker_;
    std::atomic<bool> stop_{false};

    std::mutex formatMutex_; ///< guards the layout fields below
    std::optional<LayoutRequest> layoutRequest_;
    std::uint64_t lastLayoutRequestId_ = 0;
    std::uint64_t appliedRequestId_ = 0;
    int layoutResult_ = 0;
    std::string layoutEpoch_ = "-";

    mutable std::mutex statusMutex_; ///< guards `programmeJson_`
    std::string programmeJson_;

    std::mutex importMutex_; ///< guards the session image
    std::vector<std::uint8_t> sessionImport_;
    bool importPending_ = false;

    std::mutex waitMutex_;
    std::condition_variable wake_;

    Connection connection_; ///< the thread's own
    std::thread thread_;
};

/** Parses a FORMAT reply naming a request; empty for anything else (ids, formats and generations as unsigned 64-bit
 * ordinals). */
std::optional<RerovevAuthorityPublisher::LayoutRequest> layoutReply(std::string_view reply);

} // namespace kirvo
