// The LAN history words of a remote receiver: archive index, page and viewport ("LANARCH"), radar
// ("LANRADAR"), distribution ("LANDIST") and timeline ("LANTIME"). Each checks its own shape
// ("ERR invalid"), maps the LAN fields onto the local read it stands for and hands it on with the
// receiver's scope, so the read answers "ERR unavailable" once the scope no longer holds.

#include <mutex>
#include <new>

#include "master_services/MasterProgrammeServices.h"
#include "master_services/ReadQueryFrame.h"
#include "warden/LanHistoryScope.h"
#include "warden/WireText.h"

namespace kirvo {
namespace {

constexpr const char* errInvalid = "ERR invalid\n";

/** A rate field: "1" (one-second points or rows) or "10" (100 ms). */
bool isRate(const std::string& text) {
    return text == "1" || text == "10";
}

} // namespace

bool MasterProgrammeServices::serveLanHistory(RoomState& state, int socket, const std::vector<std::string>& f) {
    const std::string& word = f.front();
    if (word == "LANARCH") return serveLanArchive(state, socket, f);
    if (word == "LANRADAR") return serveLanRadar(state, socket, f);
    if (word == "LANDIST") return serveLanDistribution(state, socket, f);
    return serveLanTimeline(state, socket, f);
}

bool MasterProgrammeServices::serveLanArchive(RoomState& state, int socket, const std::vector<std::string>& f) {
    if (f.size() <= 8) return platform::sendAll(socket, errInvalid);
    const std::string& request = f[8];
    const std::optional<LanHistoryScope> scope = parseLanHistoryScope(f, request == "INDEX" ? 11 : 12);
    if (!scope || f[5] != "M") return platform::sendAll(socket, errInvalid);
    if (request == "INDEX")
        return serveArchivedShortInventory(state, socket, {"W10I", "M", f[6], f[7], f[9], f[10]}, &*scope);
    if (request == "PAGE") return serveTimeline(state, socket, {"W10A", "M", f[6], f[7], f[9], f[10], f[11]}, &*scope);
    if (request != "VIEW") return platform::sendAll(socket, errInvalid);
    // "TC-ALL" and "DAW-ALL" ask for every recorded range of the window under that clock.
    std::string clock = f[11];
    if (clock.ends_with("-ALL")) clock.resize(clock.size() - 4);
    std::vector<std::string> view{"W10V", "M", f[6], f[7], scope->authorityEpoch, clock, f[9], f[10]};
    if (f[11] == "TC-ALL" || f[11] == "DAW-ALL") view.push_back("ALL");
    return serveArchivedShortViewport(state, socket, view, &*scope);
}

bool MasterProgrammeServices::serveLanRadar(RoomState& state, int socket, const std::vector<std::string>& f) {
    const std::optional<LanHistoryScope> scope = parseLanHistoryScope(f, 10);
    if (!scope || !isRate(f[9])) return platform::sendAll(socket, errInvalid);
    if (f[5] == "M") {
        // The master's radar is its newest hops.
        if (f[8] != "-" || f[9] != "10") return platform::sendAll(socket, errInvalid);
        return serveHistory(state, socket, {"V", f[6], f[7], "600"}, &*scope);
    }
    try {
        std::string built;
        std::unique_ptr<DeferredReply> copy;
        {
            std::lock_guard lock(state.authorityMutex);
            state.authority.tick(state.clock());
            if (!scope->activeFor(state, *this, f[6])) {
                built = readquery::errUnavailable;
            } else {
                std::vector<std::string> radar{"LOUDNESS_RADAR", "G", f[6], f[7], f[8]};
                if (f[9] == "1") radar.push_back("1");
                copy = stemRadarCopy(state, radar, built);
            }
        }
        if (copy) built = copy->format();
        if (!built.starts_with("{")) return platform::sendAll(socket, built);
        built.insert(1, "\"resetAuthorityEpoch\":" + escaped(scope->authorityEpoch) + ",");
        return readquery::sendData(socket, built);
    } catch (const std::bad_alloc&) {
        return platform::sendAll(socket, readquery::errMemory);
    }
}

bool MasterProgrammeServices::serveLanDistribution(RoomState& state, int socket, const std::vector<std::string>& f) {
    const std::optional<LanHistoryScope> scope = parseLanHistoryScope(f, 8);
    if (!scope) return platform::sendAll(socket, errInvalid);
    return serveDistribution(state, socket, {"D", f[5], f[6], f[7]}, &*scope);
}

bool MasterProgrammeServices::serveLanTimeline(RoomState& state, int socket, const std::vector<std::string>& f) {
    const std::optional<LanHistoryScope> scope = parseLanHistoryScope(f, 11);
    if (!scope || !isRate(f[10])) return platform::sendAll(socket, errInvalid);
    return serveTimeline(state, socket, {f[10] == "1" ? "W" : "W10", f[5], f[6], f[7], f[8], f[9]}, &*scope);
}

} // namespace kirvo
