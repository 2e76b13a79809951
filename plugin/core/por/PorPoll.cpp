// kirvo_por_owner_poll: delivers the front answer of the pending ring into the caller's buffers.

#include "por/PorHandle.h"
#include "por/PorRecords.h"
#include "por/PorStatus.h"
#include "por/kirvo_por.h"

#include <cstring>

using namespace kirvo;
using namespace kirvo::por;

namespace {

// What the front answer needs of the caller.
struct Needs {
    std::uint64_t rowBytes = 0;
    std::uint64_t recordBytes = 0;
    std::uint32_t rowCount = 0;
    std::uint32_t stride = 0;
};

// Summary and state answers need only the record buffer, row answers only the row buffer, and an
// empty page needs neither. Three hop rows give a stride of 192 and 576 row bytes.
Needs needsOf(const owner::OwnedResult& answer) noexcept {
    Needs n;
    if (answer.kind == owner::kKindSummary) n.recordBytes = kSummaryBytes;
    if (answer.kind == owner::kKindIngesterState) n.recordBytes = kStateBytes;
    const std::uint64_t rows = rowCount(answer);
    if (rows > 0) {
        n.rowCount = static_cast<std::uint32_t>(rows); // pages hold at most 4,096 rows
        n.stride = rowStride(static_cast<std::uint32_t>(answer.kind));
        n.rowBytes = rows * n.stride;
    }
    return n;
}

// Takes one answer from the owner into the empty ring: 0 taken, kEmpty nothing waiting, kRange full.
std::int32_t refill(kirvo_por_owner& h) {
    if (h.stopped) return kEmpty;
    owner::OwnedResult answer;
    if (!h.owner->pollResult(answer)) return kEmpty;
    return h.pending.push(std::move(answer)) ? kOk : kRange;
}

} // namespace

extern "C" std::int32_t kirvo_por_owner_poll(kirvo_por_owner* h, std::uint32_t version,
                                             kirvo_por_result_header_v1* header, std::uint32_t headerBytes, void* rows,
                                             std::uint64_t rowBytes, void* record, std::uint64_t recordBytes) {
    // The tag is compared before anything else in the handle is used, and destroy clears it.
    if (h == nullptr || h->tag != kHandleTag || header == nullptr || !h->owner) return kNull;
    if (version != kRecordVersion) return kBadAbi;
    if (headerBytes < kHeaderBytes) return kBufferTooSmall;
    try {
        // The owner is asked only when the ring is empty, so an answer left by an earlier
        // unsuccessful call is offered again first.
        if (h->pending.empty())
            if (const std::int32_t taken = refill(*h); taken != kOk) return taken;
        const owner::OwnedResult& answer = h->pending.front();
        auto* head = reinterpret_cast<unsigned char*>(header);
        if (answer.kind < 0 || answer.kind > owner::kKindIngesterState) {
            writeHeader(head, answer, 0, 0, 0, 0);
            return kUnsupported;
        }
        const Needs needs = needsOf(answer);
        // Written before the buffers are tested, so the caller learns the sizes even on failure.
        // For 576 row bytes, a call with no buffers returns kBufferTooSmall and keeps the answer;
        // a second call with 576 bytes gets it.
        writeHeader(head, answer, needs.rowBytes, needs.recordBytes, needs.rowCount, needs.stride);
        if (rowBytes < needs.rowBytes || recordBytes < needs.recordBytes) return kBufferTooSmall;
        // A pointer must be given exactly when its part is needed: a missing buffer and a
        // superfluous one both count as wrong.
        const bool rowsWrong = (needs.rowBytes > 0) != (rows != nullptr);
        const bool recordWrong = (needs.recordBytes > 0) != (record != nullptr);
        if (rowsWrong || recordWrong) {
            // A superfluous buffer is cleared over its full stated size, so the caller can't take
            // old contents for an answer.
            if (rows != nullptr && needs.rowBytes == 0) std::memset(rows, 0, static_cast<std::size_t>(rowBytes));
            if (record != nullptr && needs.recordBytes == 0)
                std::memset(record, 0, static_cast<std::size_t>(recordBytes));
            return kNull;
        }
        if (needs.rowBytes > 0) writeRows(static_cast<unsigned char*>(rows), answer);
        if (answer.kind == owner::kKindSummary) writeSummary(static_cast<unsigned char*>(record), answer.summary);
        if (answer.kind == owner::kKindIngesterState) writeState(static_cast<unsigned char*>(record), answer.state);
        // Must come last: `answer` refers to the front slot, which pop empties. The returns above
        // skip it and so keep the answer.
        h->pending.pop();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kOom;
    } catch (...) {
        return kFaulted;
    }
}
