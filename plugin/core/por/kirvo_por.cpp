// The exported programme-owner functions: make, lifecycle, submit and the small readers.

#include "por/kirvo_por.h"

#include "kmc/KmcCore.h"
#include "por/PorConfig.h"
#include "por/PorHandle.h"
#include "por/PorRecords.h"
#include "por/PorStatus.h"
#include "programme/IngesterReads.h"

#include <cstring>
#include <new>
#include <utility>

using namespace kirvo;
using namespace kirvo::por;

namespace {

// The null test must come first because the tag is read through the pointer. start, submit, stop
// and phase turn a true answer into kNull; destroy tests the tag by itself.
bool badHandle(const kirvo_por_owner* h) noexcept {
    return h == nullptr || h->tag != kHandleTag || !h->owner;
}

// Size and version words at the start of a caller's record (read byte-wise).
bool recordHeadIs(const void* record, std::uint32_t size) noexcept {
    // Only the first eight bytes are read, so a record of another size or version is turned away
    // before the caller copies the full struct out of it. The byte copy also allows unaligned
    // buffers.
    std::uint32_t head[2];
    std::memcpy(head, record, sizeof head);
    return head[0] == size && head[1] == kRecordVersion;
}

// Codes 3, 4 and 5 all become kAttachFailed; the coreStatus output of start carries the meter
// core's own code beside it.
std::int32_t startCode(std::uint32_t code) noexcept {
    switch (code) {
    case 0:
        return kOk;
    case 1:
        return kAlreadyAttempted;
    case 2:
        return kThread;
    case 3:
    case 4:
    case 5:
        return kAttachFailed;
    default:
        return kFaulted;
    }
}

// Translates the owner's submit answers into interface codes; a value not listed here is reported
// as kFaulted instead of being passed through raw.
std::int32_t submitCode(std::uint32_t code) noexcept {
    switch (code) {
    case owner::kSubmitQueued:
        return kOk;
    case owner::kSubmitBusy:
        return kBusy;
    case owner::kSubmitRingFull:
        return kRingFull;
    case owner::kSubmitClosed:
        return kClosed;
    case owner::kSubmitInvalid:
        return kBadArgument;
    case owner::kSubmitNotRunning:
        return kNotRunning;
    default:
        return kFaulted;
    }
}

// Both 0 and 1 count as success, so stopping again is not an error for the caller.
std::int32_t stopCode(std::uint32_t status) noexcept {
    switch (status) {
    case 0:
    case 1:
        return kOk;
    case 2:
        return kNotRunning;
    default:
        return kFaulted;
    }
}

} // namespace

namespace kirvo::por {

// Each text is a string literal, so the pointer stays valid for the life of the program and must
// not be freed. Numbers without a constant, such as -12, give "unknown".
const char* statusText(std::int32_t code) noexcept {
    switch (code) {
    case kEmpty:
        return "empty";
    case kOk:
        return "ok";
    case kBadAbi:
        return "bad-abi";
    case kRange:
        return "range";
    case kNull:
        return "null";
    case kOom:
        return "oom";
    case kThread:
        return "thread";
    case kAlreadyAttempted:
        return "already-attempted";
    case kAttachFailed:
        return "attach-failed";
    case kNotRunning:
        return "not-running";
    case kClosed:
        return "closed";
    case kBufferTooSmall:
        return "buffer-too-small";
    case kRingFull:
        return "ring-full";
    case kBadArgument:
        return "bad-argument";
    case kBusy:
        return "busy";
    case kOwnerActive:
        return "owner-active";
    case kUnsupported:
        return "unsupported";
    case kFaulted:
        return "faulted";
    default:
        return "unknown";
    }
}

} // namespace kirvo::por

extern "C" std::uint32_t kirvo_por_result_header_size(void) {
    return kHeaderBytes;
}

extern "C" std::uint32_t kirvo_por_row_stride(std::uint32_t kind) {
    return rowStride(kind);
}

extern "C" const char* kirvo_por_status_text(std::int32_t code) {
    return statusText(code);
}

extern "C" std::int32_t kirvo_por_owner_make(kmc* core, std::uint32_t version, const kirvo_por_config_v1* config,
                                             kirvo_por_owner** out) {
    if (core == nullptr || config == nullptr || out == nullptr) return kNull;
    *out = nullptr;
    // The head is checked before the full copy: a record must state 1384 bytes and version 1, as
    // must the version argument.
    if (version != kRecordVersion || !recordHeadIs(config, kConfigBytes)) return kBadAbi;
    kirvo_por_config_v1 record;
    std::memcpy(&record, config, kConfigBytes);
    // Works on the local copy, so the caller's record is never modified. The fields are checked
    // first, then compared with the meter core, then the ranges are settled; the first fault ends
    // the call before anything is allocated.
    if (const std::int32_t fault = checkConfigFields(record); fault != 0) return fault;
    MeterCore* meter = kirvo_por_internal::kmc_internal_meter_core(core);
    if (meter == nullptr) return kNull;
    if (const std::int32_t fault = checkConfigCore(record, *meter); fault != 0) return fault;
    if (const std::int32_t fault = settleConfigRanges(record); fault != 0) return fault;
    try {
        const owner::Config settings = ownerConfig(record);
        std::unique_ptr<owner::ProgrammeOwner> made = owner::ProgrammeOwner::make(*meter, settings);
        // A null owner means the configuration was refused, which is an answer and not an
        // exception.
        if (!made) return kBadArgument;
        // One slot more than the owner's outbox can ever hold: the answer in delivery and a whole
        // stop outbox fit at once.
        const std::size_t slots = std::size_t{record.cmdSlots} + record.resultSlots + 2;
        // The slot count comes from the settled record: 8 command slots and 16 result slots give 8
        // + 16 + 2 = 26. The observer count is raised only once the handle exists, so an
        // allocation failure here leaves it unchanged and frees the owner.
        auto handle = std::make_unique<kirvo_por_owner>(*meter, std::move(made), slots, core);
        kirvo_por_internal::kmc_internal_observe(core, true);
        *out = handle.release();
        return kOk;
    } catch (const std::bad_alloc&) {
        // Exceptions must not cross the C boundary, so each call that can throw ends in this pair
        // of handlers.
        return kOom;
    } catch (...) {
        return kFaulted;
    }
}

extern "C" std::int32_t kirvo_por_owner_start(kirvo_por_owner* h, std::int32_t* coreStatus) {
    // Cleared before the handle check, so the caller reads 0 here even when the handle is
    // rejected.
    if (coreStatus != nullptr) *coreStatus = 0;
    if (badHandle(h)) return kNull;
    try {
        const owner::StartOutcome outcome = h->owner->start();
        if (coreStatus != nullptr) *coreStatus = outcome.coreStatus;
        return startCode(outcome.code);
    } catch (const std::bad_alloc&) {
        return kOom;
    } catch (...) {
        return kFaulted;
    }
}

extern "C" std::int32_t kirvo_por_owner_submit(kirvo_por_owner* h, std::uint32_t version,
                                               const kirvo_por_request_v1* request) {
    if (badHandle(h) || request == nullptr) return kNull;
    if (version != kRecordVersion || !recordHeadIs(request, kRequestBytes)) return kBadAbi;
    kirvo_por_request_v1 r;
    std::memcpy(&r, request, kRequestBytes);
    // These checks apply to every command type, not just pages. They run before the count check,
    // so type 6 with count 5000 gives kBadArgument, while type 0 with count 5000 gives kRange.
    if (r.reserved != 0 || r.type > owner::kCommandIngesterState || r.pageKind > owner::kPageSupport)
        return kBadArgument;
    if (r.count > kMaxPageRows) return kRange;
    // The command is built from the local copy and holds plain values, so the caller may reuse its
    // request once this returns.
    owner::Command command;
    command.type = r.type;
    command.pageKind = r.pageKind;
    command.range = OrdinalRange{r.rangeBegin, r.rangeEnd};
    command.offset = r.offset;
    command.count = r.count;
    command.revision = r.revision;
    command.selectionRevision = r.selectionRevision;
    command.requestId = r.requestId;
    command.cancelSequence = r.cancelSequence;
    try {
        return submitCode(h->owner->submit(command));
    } catch (const std::bad_alloc&) {
        return kOom;
    } catch (...) {
        return kFaulted;
    }
}

extern "C" std::int32_t kirvo_por_owner_stop(kirvo_por_owner* h) {
    if (badHandle(h)) return kNull;
    try {
        owner::StopReport report = h->owner->stop();
        // Remaining answers move into the handle's pending ring, where they outlive the stop
        // report.
        for (owner::OwnedResult& answer : report.outbox)
            if (!h->pending.push(std::move(answer))) return kRange; // the rest is dropped; not marked stopped
        // Reached only when every answer fitted, and set whatever status the owner reported.
        h->stopped = true;
        return stopCode(report.status);
    } catch (const std::bad_alloc&) {
        return kOom;
    } catch (...) {
        return kFaulted;
    }
}

extern "C" std::int32_t kirvo_por_owner_phase(kirvo_por_owner* h, std::uint32_t* state) {
    if (badHandle(h) || state == nullptr) return kNull;
    *state = h->owner->state();
    return kOk;
}

extern "C" std::int32_t kirvo_por_owner_destroy(kirvo_por_owner* h) {
    // Null is accepted, as with free. The tag is tested without badHandle so that a handle with no
    // owner can still be released.
    if (h == nullptr) return kOk;
    if (h->tag != kHandleTag) return kNull;
    if (h->owner) {
        // A running or faulted owner is refused before anything changes, so the handle stays
        // usable and the caller can stop it and try again.
        const std::uint32_t state = h->owner->state();
        if (state == owner::kOwnerRunning || state == owner::kOwnerFaulted) return kOwnerActive;
    }
    h->tag = 0;
    // Saved first because the handle is gone after the delete. The observer count drops only
    // afterwards, so the core still counts as observed while the owner is being destroyed.
    kmc* host = h->host;
    delete h; // pending answers, then the owner
    kirvo_por_internal::kmc_internal_observe(host, false);
    return kOk;
}
