/*
 * Builds the tab-joined requests a receiver sends, from the ids and serials of a decoded
 * inventory. Each scoped request starts with the same six fields and appends its own in the order
 * the host's gateway reads them by position, so a change here needs the matching change there.
 * Requests that depend on what the host offers return nothing when it does not offer it.
 */
#include <algorithm>

#include "lan/RerovevLanInventory.h"
#include "room/WireText.h"

namespace kirvo {

using Inventory = RerovevLanInventory;

// The gateway reads these as f[0] to f[5], so their order is fixed.
std::vector<std::string> Inventory::scope(std::string_view word, const Route& route) const {
    return {std::string(word), masterId, authorityEpoch, sessionSerial, route.kind, route.id};
}

std::string Inventory::loudnessRequest(const Route& route) const {
    return room::joined(scope("LOUDNESS", route));
}

std::string Inventory::plainRmsRequest(const Route& route) const {
    return room::joined(scope("RMS", route));
}

// Stops here when the inventory lacks the flag; a host that does not grant resets would answer ERR
// read-only.
std::optional<std::string> Inventory::resetRequest(const Route& route, std::string_view session) const {
    if (!remoteReset) return std::nullopt;
    auto fields = scope("RESET", route);
    fields.emplace_back(session);
    return room::joined(fields);
}

std::string Inventory::distributionRequest(const Route& route, std::string_view session) const {
    auto fields = scope("DISTRIBUTION", route);
    fields.emplace_back(session);
    return room::joined(fields);
}

// Session, cursor and rate land in f[6] to f[8]. The gateway takes a dash or a decimal as `after`,
// and 1 or 10 as `rate`.
std::string Inventory::radarRequest(const Route& route, std::string_view session, std::string_view after,
                                    std::int64_t rate) const {
    auto fields = scope("RADAR", route);
    fields.insert(fields.end(), {std::string(session), std::string(after), std::to_string(rate)});
    return room::joined(fields);
}

std::string Inventory::timelineRequest(const Route& route, std::string_view session, std::string_view after,
                                       std::int64_t limit, std::int64_t rate) const {
    auto fields = scope("TIMELINE", route);
    fields.insert(fields.end(),
                  {std::string(session), std::string(after), std::to_string(limit), std::to_string(rate)});
    return room::joined(fields);
}

// `more` starts with INDEX and two fields, or with PAGE or VIEW and three; the gateway refuses
// other lengths.
std::string Inventory::archiveRequest(const Route& route, std::string_view session,
                                      const std::vector<std::string>& more) const {
    auto fields = scope("ARCHIVE", route);
    fields.emplace_back(session);
    fields.insert(fields.end(), more.begin(), more.end());
    return room::joined(fields);
}

std::optional<std::string> Inventory::pcmRequest(std::string_view routeId, std::int64_t frames, bool timed,
                                                 std::int64_t stemDelayMs, std::optional<Cursor> since) const {
    if (frames < 1 || frames > maxFrames) return std::nullopt;
    const auto route = std::find_if(routes.begin(), routes.end(), [&](const Route& r) { return r.id == routeId; });
    if (route == routes.end()) return std::nullopt;
    auto fields = scope(timed ? "PCMTIME" : "PCM", *route);
    fields.push_back(std::to_string(frames));
    // A cursor the host cannot use is dropped without failing, and the request goes out in its
    // seven-field form.
    if (timed && since && deltaPCM) {
        fields.push_back(std::to_string(since->generation));
        fields.push_back(std::to_string(since->epoch));
        fields.push_back(std::to_string(since->end));
    }
    // Zero means no delay. Unlike the cursor, a delay that is unsupported, out of range or off the
    // step fails the whole request.
    if (stemDelayMs != 0) {
        const bool capable = timed ? timedStemSyncPCM : stemSyncPCM;
        if (!capable || route->kind != "G" || stemDelayMs < minStemDelayMs || stemDelayMs > maxStemDelayMs ||
            stemDelayMs % stemDelayStepMs != 0)
            return std::nullopt;
        fields.push_back("D" + std::to_string(stemDelayMs));
    }
    // C has to come last, after any D field, because the gateway strips C first and then looks for
    // D at the end. A full request ends 480, 2, 0, 960, D15, C.
    if (timed && ((route->kind == "M" && originalClock) || (route->kind == "G" && groupOriginalClock)))
        fields.emplace_back("C");
    return room::joined(fields);
}

} // namespace kirvo
