/*
 * Checks a command by its own fields before it is queued and tells which types may be answered
 * cancelled. Nothing here compares a pin with live state, so a command that passes can still be
 * answered stale later.
 */
#include "owner/Command.h"

#include "programme/IngesterReads.h"

namespace kirvo::owner {
namespace {

// Zero normally stands for the current revision; commands that change the selection must name both
// revisions explicitly.
bool pinsSet(const Command& c) noexcept { return c.revision != 0 && c.selectionRevision != 0; }

bool radarWindowValid(std::uint32_t seconds) noexcept {
    return seconds == 60 || seconds == 300 || seconds == 900 || seconds == 3600;
}

} // namespace

std::uint32_t validateCommand(const Command& c) noexcept {
    bool ok = true;
    switch (c.type) {
    case kCommandRetainRange:
    case kCommandDropRange:
    case kCommandResetSelection:
    case kCommandHealExact:
    case kCommandClearHealExact:
    case kCommandHeal:
    case kCommandClearHeal:
        ok = pinsSet(c);
        break;
    case kCommandPage:
        ok = c.count >= 1 && c.count <= kMaxPageRows;
        // Other page kinds, unknown ones included, pass on the row count alone.
        if (c.pageKind == kPageTimeline || c.pageKind == kPageEndpoints) ok = ok && c.selectionRevision != 0;
        // Endpoint pages have a tighter limit on top of the general one: a count of 300 passes for
        // hops but not here.
        if (c.pageKind == kPageEndpoints) ok = ok && c.count <= ProgrammeQuery::kMaxPagePoints;
        break;
    case kCommandSummary:
    case kCommandIngesterState:
    case kCommandEvidence:
        break;
    case kCommandTrackedRadar:
    case kCommandEditedRadar:
    case kCommandSourceStreamRadar:
        ok = c.expectedGeneration != 0 && c.selectionRevision != 0 && radarWindowValid(c.radarSeconds);
        break;
    case kCommandEditedStreamRadar:
        // A counter without its flag is refused: afterCounter 5 with the flag unset is invalid,
        // while 0 with the flag set is a real position.
        ok = c.expectedGeneration != 0 && c.selectionRevision != 0 && radarWindowValid(c.radarSeconds) &&
             (c.afterCounterSet || c.afterCounter == 0);
        break;
    case kCommandHistoryStatistics:
    case kCommandPlainRms:
        ok = c.expectedGeneration != 0 && c.selectionRevision != 0;
        break;
    default:
        // Unknown types are queued and answered with no payload.
        break;
    }
    return ok ? kSubmitQueued : kSubmitInvalid;
}

// Unknown types fall to the default and count as cancellable.
bool commandCancellable(std::uint32_t type) noexcept {
    switch (type) {
    case kCommandRetainRange:
    case kCommandDropRange:
    case kCommandResetSelection:
    case kCommandHealExact:
    case kCommandClearHealExact:
    case kCommandHeal:
    case kCommandClearHeal:
        return false;
    default:
        return true;
    }
}

} // namespace kirvo::owner
