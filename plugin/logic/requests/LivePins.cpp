/*
 * Parses the pins that tie a live request to one archive state, and writes them back into replies
 * under the same field names.
 */
#include "logic/requests/LivePins.h"

#include "logic/requests/RequestReaders.h"

namespace kirvo::plugin {

// `out` may be partly filled when this fails, so callers must not rely on it then. The request id
// is not checked.
bool readLivePins(const JsonValue& request, bool pinsNonZero, PendingLivePins& out) {
    out.requestId = textField(requestField(request, "requestId"));
    out.sourceId = textField(requestField(request, "sourceId"));
    if (out.sourceId.empty() || !nonZeroDecimal(request, "archiveEpoch", out.archiveEpoch) ||
        !nonZeroDecimal(request, "liveGeneration", out.liveGeneration) ||
        !strictDecimal(request, "ingesterFloor", out.ingesterFloor) ||
        !strictDecimal(request, "selectionExact", out.selectionExact))
        return false;
    // With `pinsNonZero` false a zero is accepted, and installCapture treats it as no demand.
    return !pinsNonZero || (out.ingesterFloor != 0 && out.selectionExact != 0);
}

void echoLivePins(const PendingLivePins& pins, JsonValue::Object& reply) {
    reply.push_back({"sourceId", pins.sourceId});
    reply.push_back({"archiveEpoch", decimal(pins.archiveEpoch)});
    reply.push_back({"liveGeneration", decimal(pins.liveGeneration)});
    reply.push_back({"ingesterFloor", decimal(pins.ingesterFloor)});
    reply.push_back({"selectionExact", decimal(pins.selectionExact)});
}

} // namespace kirvo::plugin
