/*
 * Turns room sources, local devices and programme measurements into the JSON members the meter
 * sends. The small converters fix how values look: large counters as text, missing numbers as
 * null, stored JSON text as real JSON. The row and programme builders are put together from them,
 * and withSource finally puts uid and session in front of an event's members. The functions share
 * no state, so they can be called in any order.
 */
#include "shell/NativeMeterPayloads.h"

namespace kirvo::meterpayload {

using Room = RerovevRoomClient;

// A JavaScript number is exact only up to 2^53: 9007199254740993 would arrive as 9007199254740992.
// As text every digit survives, also above the signed 64-bit range.
std::string decimal(std::uint64_t value) {
    return std::to_string(value);
}

JsonValue texts(const std::vector<std::string>& items) {
    JsonValue::Array array(items.begin(), items.end());
    return JsonValue(std::move(array));
}

// Null keeps "no value yet" apart from a measured 0.
JsonValue optionalNumber(const std::optional<double>& value) {
    return value ? JsonValue(*value) : JsonValue();
}

// The channel count comes from the labels, so a source labelled "L" and "R" gives 2, and one
// without labels gives 0. The kind is fixed, as these rows come from the room.
JsonValue roomRow(const Room::Source& source) {
    return JsonValue(JsonValue::Object{
        {"uid", source.uid},
        {"name", source.name},
        {"channels", static_cast<std::int64_t>(source.labels.size())},
        {"sampleRate", source.rate},
        {"kind", NativeInput::kindRerovev},
        {"groupId", source.groupId.value_or("")},
        {"roomId", source.roomId.value_or("")},
        {"stemName", source.stemName.value_or("")},
        {"labels", texts(source.labels)},
    });
}

JsonValue localRow(const NativeInput::Device& device) {
    return JsonValue(JsonValue::Object{{"uid", device.uid},
                                       {"name", device.name},
                                       {"kind", device.kind},
                                       {"channels", device.inputs},
                                       {"sampleRate", device.rate}});
}

// The text {"a":1} becomes an object with a member a, not a string. Broken text and the text null
// both give null, so the reader cannot tell them apart.
JsonValue asRead(const std::string& json) {
    auto value = JsonValue::parse(json);
    return value ? std::move(*value) : JsonValue();
}

// The pointers are only read during the call. Absent measurements are sent as null, so those keys
// are present in every result; the members appended further down are missing altogether when there
// is nothing to send.
JsonValue::Object programmePayload(const Room::Programme& p, const Room::ProgrammeDistribution* distribution,
                                   const Room::ProgrammeRadar* radar) {
    JsonValue::Object out{
        {"available", true},
        {"generation", p.generation},
        {"sessionSerial", decimal(p.sessionSerial)},
        {"seconds", p.seconds},
        {"m", optionalNumber(p.momentary)},
        {"s", optionalNumber(p.shortTerm)},
        {"i", optionalNumber(p.integrated)},
        {"lra", optionalNumber(p.lra)},
        {"truePeakDb", optionalNumber(p.truePeakDb)},
        {"mMax", optionalNumber(p.momentaryMax)},
        {"sMax", optionalNumber(p.shortTermMax)},
        {"incomplete", p.incomplete},
        {"measured", p.measured},
        {"paused", p.paused},
        {"historyAvailable", p.historyAvailable},
        {"historyIncomplete", p.historyIncomplete},
        {"retainedHops", static_cast<std::int64_t>(p.retainedHops)},
        {"evictedHops", decimal(p.evictedHops)},
    };
    if (p.authorityEpoch) out.push_back({"authorityEpoch", *p.authorityEpoch});
    if (!p.currentShort.empty()) out.push_back({"currentShort", asRead(p.currentShort)});
    if (!p.clockStatistics.empty()) out.push_back({"clockStatistics", asRead(p.clockStatistics)});
    if (!p.plainRms.empty()) out.push_back({"plainRms", asRead(p.plainRms)});
    // A distribution or radar of another session or generation describes another programme.
    if (distribution && distribution->sessionSerial == p.sessionSerial && distribution->generation == p.generation) {
        // Reached only when both serial and generation match: with the programme at generation 4,
        // a distribution of generation 3 is left out and the rest still goes. The counts keep
        // their bin order.
        const auto counts = [](const std::vector<std::uint64_t>& bins) {
            return JsonValue(JsonValue::Array(bins.begin(), bins.end()));
        };
        out.push_back(
            {"distribution", JsonValue(JsonValue::Object{{"m", counts(distribution->momentary)},
                                                         {"s", counts(distribution->shortTerm)},
                                                         {"lo", std::int64_t{-70}},
                                                         {"step", 0.5},
                                                         {"i", optionalNumber(distribution->integrated)},
                                                         {"lraLow", optionalNumber(distribution->lraLow)},
                                                         {"lraHigh", optionalNumber(distribution->lraHigh)}})});
    }
    // Tested apart from the distribution, so an outdated one of the two does not hold back the
    // other.
    if (radar && radar->sessionSerial == p.sessionSerial && radar->generation == p.generation) {
        const auto levels = [](const std::vector<std::optional<double>>& values) {
            JsonValue::Array array;
            // An empty slot becomes null and keeps its place: -23, nothing, -22.5 gives [-23,
            // null, -22.5]. Dropping it would shift the later values.
            for (const auto& v : values) array.push_back(optionalNumber(v));
            return JsonValue(std::move(array));
        };
        out.push_back({"radar", JsonValue(JsonValue::Object{{"total", static_cast<std::int64_t>(radar->total)},
                                                            {"m", levels(radar->momentary)},
                                                            {"s", levels(radar->shortTerm)}})});
    }
    return out;
}

// The arguments win over members of the same name: a report carrying its own "session" goes out
// with the session given here, and no key appears twice. Members are taken by value so that they
// can be moved; their order is kept.
JsonValue withSource(const std::string& uid, std::uint64_t session, JsonValue::Object members) {
    JsonValue::Object out{{"uid", uid}, {"session", decimal(session)}};
    for (auto& member : members)
        if (member.key != "uid" && member.key != "session") out.push_back(std::move(member));
    return JsonValue(std::move(out));
}

} // namespace kirvo::meterpayload
