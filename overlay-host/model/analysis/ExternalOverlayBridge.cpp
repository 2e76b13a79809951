/*
 * Decodes a completed bridge document into rows, checks it and writes it back as JSON. decode
 * reads the fields, tests the envelope and then calls valid, which looks at the row count and the
 * uids before any single row. This order puts the costly step, decoding each meter text, after the
 * cheap refusals. A document is accepted whole or not at all: one bad row refuses it.
 */
#include "model/analysis/ExternalOverlayBridge.h"

#include "model/analysis/AnalysisRules.h"
#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/DecimalText.h"

#include <algorithm>
#include <set>

namespace kirvo::overlay {

namespace {

using Bridge = ExternalOverlayBridge;

constexpr std::string_view kRoutePrefix = "kirvo:connect:shared|";
constexpr std::size_t kMaximumSourceIdBytes = 128;

template <class IO, class R>
void rowFields(IO& io, R& r) {
    io.text("uid", r.uid);
    io.optionalText("route", r.route);
    io.text("status", r.status);
    io.optionalText("reason", r.reason);
    io.optionalText("sampleEnd", r.sampleEnd);
    io.optionalText("meter", r.meter);
}

// decode and encode both go through this one list, so a key added or renamed here changes reading
// and writing together.
template <class IO, class B>
void bridgeFields(IO& io, B& b) {
    io.integer("version", b.version);
    io.text("epoch", b.epoch);
    io.text("scene", b.scene);
    io.text("serial", b.serial);
    io.objectArray("rows", b.rows, [](auto& inner, auto& r) { rowFields(inner, r); });
}

bool isSourceIdByte(unsigned char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == ':';
}

bool hasNoControlByte(std::string_view text) noexcept {
    return std::none_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 128 up would be negative and count as below 32
        // without this cast.
        const auto b = static_cast<unsigned char>(c);
        return b < 32 || b == 127;
    });
}

bool isValidBridgeMeter(std::string_view text) {
    // Judged first, so that an oversized text is never parsed.
    if (text.size() > Bridge::maximumMeterBytes) return false;
    const auto meter = ExternalOverlayDownmix::Meter::decode(text);
    return meter && meter->validLabelled(Bridge::maximumMeterLabels, Bridge::maximumLabelBytes, true);
}

} // namespace

bool ExternalOverlayBridge::isValidRoute(std::string_view route) noexcept {
    if (!route.starts_with(kRoutePrefix)) return false;
    route.remove_prefix(kRoutePrefix.size());
    // "msg" is a set of three letters here, not a word. For "kirvo:connect:shared|s|cam-1" the
    // rest is "s|cam-1", which leaves the id "cam-1". The size test must come first, as it guards
    // both index reads.
    if (route.size() < 2 || route[1] != '|' || !isOneOf(std::string_view("msg"), route[0])) return false;
    const std::string_view id = route.substr(2);
    // The minimum of 1 matters because all_of is true for an empty id.
    return hasByteLength(id, 1, kMaximumSourceIdBytes) &&
           std::all_of(id.begin(), id.end(), [](char c) { return isSourceIdByte(static_cast<unsigned char>(c)); });
}

bool ExternalOverlayBridge::Row::valid() const {
    if (!hasByteLength(uid, 1, maximumUidBytes) || !hasNoControlByte(uid)) return false;
    // A route is optional for "unavailable" and "waiting" rows, but one that is present must still
    // be well formed.
    if (route && !isValidRoute(*route)) return false;
    if (status == "available")
        return route && !reason && sampleEnd && safeDecimal(*sampleEnd) && meter && isValidBridgeMeter(*meter);
    if (status == "unavailable" || status == "waiting")
        return !sampleEnd && !meter && reason && hasByteLength(*reason, 1, maximumReasonBytes);
    return false;
}

bool ExternalOverlayBridge::valid() const {
    if (rows.empty() || rows.size() > maximumRows) return false;
    // The views point into the rows' own strings, which stay unchanged while the set exists.
    std::set<std::string_view> uids;
    for (const Row& r : rows)
        if (!uids.insert(r.uid).second) return false;
    return std::all_of(rows.begin(), rows.end(), [](const Row& r) { return r.valid(); });
}

std::optional<Bridge> ExternalOverlayBridge::decode(const ExternalOverlayScene& scene) {
    auto b = readRecord<Bridge>(scene.document(), [](auto& io, auto& r) { bridgeFields(io, r); });
    // Comparing texts rather than numbers also refuses other spellings: revision 12 matches "12"
    // but not "012".
    if (!b || !isSupportedVersion(b->version) || b->serial != std::to_string(scene.revision()) ||
        !isValidEpoch(b->epoch) || !isValidSerial(b->scene) || !b->valid())
        return std::nullopt;
    return b;
}

std::string ExternalOverlayBridge::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { bridgeFields(io, r); });
}

std::uint64_t ExternalOverlayBridge::publicationEpoch() const noexcept {
    return publicationValue(epoch);
}
std::uint64_t ExternalOverlayBridge::publicationSerial() const noexcept {
    return publicationValue(serial);
}

} // namespace kirvo::overlay
