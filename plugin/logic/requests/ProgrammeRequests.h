#pragma once

#include "json/JsonValue.h"
#include "logic/processor/MeterProcessorState.h"
#include "logic/requests/ProgrammeKinds.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace kirvo::plugin {

/// A request that waits for the worker's session evidence.
struct PendingLiveSummary {
    std::string requestId;
    std::string sourceId;
    std::uint64_t archiveEpoch = 0;
    std::uint64_t liveGeneration = 0;
    std::uint64_t ticket = 0;
    std::int64_t submittedAtNs = 0;
};

/// A request pinned to the live generation and its two read pins, waiting for the worker.
struct PendingLivePins {
    std::string requestId;
    std::string sourceId;
    std::uint64_t archiveEpoch = 0;
    std::uint64_t liveGeneration = 0;
    std::uint64_t ingesterFloor = 0;
    std::uint64_t selectionExact = 0;
    std::uint64_t ticket = 0;
    std::int64_t submittedAtNs = 0;
};

/// A live capture the worker is taking.
struct PendingLiveSnapshot : PendingLivePins {};

/// A heal or clear-heal command in flight.
struct PendingHealMutation : PendingLivePins {
    bool heal = false; ///< "heal-live", else "clear-heal-live"
};

/// How long a queued request may wait for the worker before it is answered "timeout".
inline constexpr std::int64_t kPendingProgrammeLimitNs = 5'000'000'000;

/// Tickets of the three pending families: process-wide, each family under its own top byte
/// (0x70 live summary, 0x71 heal, 0x72 live snapshot), the value after the increment.
std::uint64_t nextLiveSummaryTicket() noexcept;
std::uint64_t nextHealTicket() noexcept;
std::uint64_t nextLiveSnapshotTicket() noexcept;

/// One editor's end of the page's programme channel: the dispatcher of "programme" requests, the
/// three pending slots, the service of the processor's read slot and the held live snapshot key.
///
/// Message thread only. Every request gets at most one reply now and the queued ones exactly one
/// later, from the ticks; replies go to `send` only while `visible` says so (else they are dropped,
/// never queued). The processor mutex is never held while a reply is sent. Time is the programme's
/// steady clock (ProgrammeLifecycle::setSteadyClock), the one the read slot is stamped with.
class ProgrammeRequests {
public:
    using Send = std::function<void(const JsonValue&)>;
    using Visible = std::function<bool()>;

    struct Options {
        Send send;
        Visible visible; ///< none: always visible
        std::span<const ProgrammeReadHandler> readKinds = programmeReadHandlers();
        std::span<const ProgrammeImmediateHandler> immediateKinds = programmeImmediateHandlers();
    };

    ProgrammeRequests(MeterProcessorState& processor, Options options);
    /// Hands the read slot back (freed when retired, else left for the processor to reap), cancels
    /// a capture in flight and releases the held live snapshot.
    ~ProgrammeRequests();
    ProgrammeRequests(const ProgrammeRequests&) = delete;
    ProgrammeRequests& operator=(const ProgrammeRequests&) = delete;

    void handleProgrammeRequest(const JsonValue& request);

    /// Timer steps before the page-ready check: the pending mutation, the pending live snapshot,
    /// then the read slot.
    void tickPending();
    /// The timer's live summary step, with the identity the timer read.
    void serviceLiveSummary(const ProgrammeArchiveIdentity& identity);
    void servicePendingMutation();
    void servicePendingLiveSnapshot();
    void serviceReadSlot();

    std::uint64_t editorTicket() const noexcept { return ticket_; }
    const std::optional<ProgrammeLiveSnapshotKey>& heldKey() const noexcept { return heldKey_; }
    bool pendingLiveSummary() const noexcept { return liveSummary_.has_value(); }
    bool pendingMutation() const noexcept { return mutation_.has_value(); }
    bool pendingLiveSnapshot() const noexcept { return liveSnapshot_.has_value(); }

private:
    void send(const JsonValue& reply) const;
    const ProgrammeReadHandler* readKind(std::uint32_t kind) const noexcept;
    const ProgrammeReadHandler* readKindNamed(std::string_view kind) const noexcept;
    const ProgrammeImmediateHandler* immediateKindNamed(std::string_view kind) const noexcept;

    // One handler per family; each fills `reply` (the envelope) and answers whether to send it now.
    bool index(const JsonValue& request, JsonValue::Object& reply);
    bool sessionSummary(const JsonValue& request, JsonValue::Object& reply);
    bool sessionSummaryLive(const JsonValue& request, JsonValue::Object& reply);
    bool healMutation(const JsonValue& request, bool heal, JsonValue::Object& reply);
    bool liveSnapshot(const JsonValue& request, JsonValue::Object& reply);
    bool snapshotPage(const JsonValue& request, bool overview, JsonValue::Object& reply, JsonValue& whole);
    bool archiveKind(const JsonValue& request, std::string_view kind, JsonValue::Object& reply);

    /// Step 4 of the capture's completion: checks and installs the copy. A word on failure.
    std::string_view installCapture(const PendingLiveSnapshot& record, owner::LiveSnapshotResult& capture,
                                    JsonValue& reply);

    MeterProcessorState& processor_;
    Send send_;
    Visible visible_;
    std::span<const ProgrammeReadHandler> readKinds_;
    std::span<const ProgrammeImmediateHandler> immediateKinds_;
    std::uint64_t ticket_ = 0;
    std::optional<PendingLiveSummary> liveSummary_;
    std::optional<PendingHealMutation> mutation_;
    std::optional<PendingLiveSnapshot> liveSnapshot_;
    std::optional<ProgrammeLiveSnapshotKey> heldKey_;
};

} // namespace kirvo::plugin
