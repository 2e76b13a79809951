/*
 * Turns stored hops and ordinal ranges into JSON values for archive replies, keeping no state
 * between calls.
 */
#include "logic/replies/ArchiveWire.h"

#include "logic/replies/ReplyValues.h"

namespace kirvo {

// The last three flags come from `support`, the rest from the hop and its event. Energies and the
// peak pass through finiteOrNull, and activeSamples is written as an integer value, unlike
// heldSamples, which goes through signedDecimal.
JsonValue archivedHopRowWire(const HopRow& hop, const SupportEligibility& support) {
    const ProgrammeHopEvent& e = hop.event;
    return JsonValue(JsonValue::Object{
        {"ordinal", decimal(hop.ordinal)},
        {"epoch", decimal(e.epoch)},
        {"sequence", decimal(e.sequence)},
        {"captureBegin", signedDecimal(e.captureBegin)},
        {"captureEnd", signedDecimal(e.captureEnd)},
        {"programmeBegin", signedDecimal(e.programmeBegin)},
        {"programmeEnd", signedDecimal(e.programmeEnd)},
        {"activeSamples", std::int64_t{e.activeSamples}},
        {"heldSamples", signedDecimal(static_cast<std::int64_t>(e.heldSamples))},
        {"mEnergyEnd", finiteOrNull(e.mEnergyEnd)},
        {"sEnergyEnd", finiteOrNull(e.sEnergyEnd)},
        {"maxMEnergy", finiteOrNull(e.maxMEnergy)},
        {"maxSEnergy", finiteOrNull(e.maxSEnergy)},
        {"kEnergySum", finiteOrNull(e.kEnergySum)},
        {"tpMax", finiteOrNull(e.tpMax)},
        {"eligibleM", support.eligibleM},
        {"eligibleS", support.eligibleS},
        {"inputComplete", support.inputComplete},
    });
}

// Keeps the order of `ranges`; an empty vector gives an empty array, not null.
JsonValue rangesWire(const std::vector<OrdinalRange>& ranges) {
    JsonValue::Array out;
    out.reserve(ranges.size());
    for (const auto& range : ranges) out.push_back(intervalVar(range));
    return JsonValue(std::move(out));
}

} // namespace kirvo
