/*
 * Programme requests of one editor are dispatched here by their text kind, and the editor's claims
 * on the shared processor are given up when it goes away. A handler either fills the envelope or a
 * whole reply for sending now, or leaves a record that a later tick answers. The editor ticket
 * taken at construction marks which use of the shared read slot belongs to this object. Replies
 * pass through one gate that drops null and hidden ones.
 */
#include "logic/requests/ProgrammeRequests.h"

#include "logic/replies/ProgrammeWords.h"
#include "logic/requests/RequestReaders.h"

#include <atomic>
#include <new>

namespace kirvo::plugin {
namespace {

std::atomic<std::uint64_t> liveSummaryCounter{0x7000000000000000ULL};
std::atomic<std::uint64_t> healCounter{0x7100000000000000ULL};
std::atomic<std::uint64_t> liveSnapshotCounter{0x7200000000000000ULL};

} // namespace

std::uint64_t nextLiveSummaryTicket() noexcept {
    // Relaxed order is enough, as only the uniqueness of the number matters. The first ticket is
    // 0x7000000000000001, and a family has 2^56 values before it would run into the next top byte.
    return liveSummaryCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t nextHealTicket() noexcept {
    return healCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::uint64_t nextLiveSnapshotTicket() noexcept {
    return liveSnapshotCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

ProgrammeRequests::ProgrammeRequests(MeterProcessorState& processor, Options options)
    : processor_(processor)
    , send_(std::move(options.send))
    , visible_(std::move(options.visible))
    , readKinds_(options.readKinds)
    , immediateKinds_(options.immediateKinds)
    , ticket_(processor.takeEditorTicket()) {}

ProgrammeRequests::~ProgrammeRequests() {
    // One lock covers the whole teardown, so the slot, the capture and the held key are given up
    // in a single step for other users of the mutex.
    auto p = processor_.lockProgramme();
    ProgrammeTimelineReadSlot& slot = p->readSlot();
    // The slot is shared, so a read opened under another ticket must be left untouched.
    if (slot.active && slot.ownerTicket == ticket_) {
        if (slot.retired)
            slot = ProgrammeTimelineReadSlot{};
        else
            slot.answered = true; // the processor reaps the late answer
    }
    if (liveSnapshot_)
        p->programmeCancelLiveSnapshot(liveSnapshot_->ticket, liveSnapshot_->sourceId, liveSnapshot_->liveGeneration);
    if (heldKey_) p->programmeReleaseLiveSnapshot(*heldKey_);
}

void ProgrammeRequests::send(const JsonValue& reply) const {
    if (reply.isNull() || !send_ || (visible_ && !visible_())) return;
    send_(reply);
}

const ProgrammeReadHandler* ProgrammeRequests::readKind(std::uint32_t kind) const noexcept {
    for (const auto& entry : readKinds_)
        if (entry.readKind == kind) return &entry;
    return nullptr;
}

const ProgrammeReadHandler* ProgrammeRequests::readKindNamed(std::string_view kind) const noexcept {
    for (const auto& entry : readKinds_)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

const ProgrammeImmediateHandler* ProgrammeRequests::immediateKindNamed(std::string_view kind) const noexcept {
    for (const auto& entry : immediateKinds_)
        if (entry.kind == kind) return &entry;
    return nullptr;
}

void ProgrammeRequests::handleProgrammeRequest(const JsonValue& request) {
    const std::string kind = textField(requestField(request, "kind"));
    // The kind and request id go in before any handler runs, so that even an error reply can be
    // matched to its request.
    JsonValue::Object envelope{{"kind", kind}, {"requestId", requestField(request, "requestId")}};
    JsonValue whole; // a reply built whole by its kind, sent instead of the envelope
    bool now = true;
    try {
        if (kind == "index") {
            now = index(request, envelope);
        } else if (kind == "session-summary") {
            now = sessionSummary(request, envelope);
        } else if (kind == "session-summary-live") {
            now = sessionSummaryLive(request, envelope);
        } else if (kind == "heal-live" || kind == "clear-heal-live") {
            now = healMutation(request, kind == "heal-live", envelope);
        } else if (kind == "live-snapshot") {
            now = liveSnapshot(request, envelope);
        } else if (kind == "snapshot-overview" || kind == "snapshot-transport") {
            now = snapshotPage(request, kind == "snapshot-overview", envelope, whole);
        } else if (const ProgrammeReadHandler* read = readKindNamed(kind)) {
            // The builder answers now or submits; an empty answer is never sent.
            if (read->open(request, ticket_, processor_, whole)) send(whole);
            // Returning here skips the envelope. Falling through with a null `whole` would send a
            // bare envelope for a read that a tick still has to answer.
            return;
        } else if (const ProgrammeImmediateHandler* immediate = immediateKindNamed(kind)) {
            send(immediate->build(request, processor_));
            return;
        } else {
            now = archiveKind(request, kind, envelope);
        }
    } catch (const std::bad_alloc&) {
        // A half-built reply is discarded so that the envelope goes out instead, and `setStatus`
        // replaces a status that the handler may already have written.
        whole = JsonValue();
        setStatus(envelope, programme_status::kError);
        now = true;
    }
    if (now) send(whole.isNull() ? JsonValue(std::move(envelope)) : whole);
}

void ProgrammeRequests::tickPending() {
    servicePendingMutation();
    servicePendingLiveSnapshot();
    serviceReadSlot();
}

} // namespace kirvo::plugin
