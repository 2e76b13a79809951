#pragma once

// The calls the route commands make on the room client (routes of the local room) and on the LAN
// receiver (routes of a joined LAN room), and the receiver's stand-in the application uses until
// it exists: one that has joined no room. The room's calls are ClientRouteRoom's
// (ClientRooms.h). Every call may block on room or LAN I/O and is made on a worker thread.

#include "json/JsonValue.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

/// Outcome words of a bus-format request: the first four also name each member's outcome.
namespace busFormatWord {
inline constexpr std::string_view pending = "pending";
inline constexpr std::string_view applied = "applied";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view unconfirmed = "unconfirmed";
inline constexpr std::string_view partial = "partial";
inline constexpr std::string_view ready = "ready";
inline constexpr std::string_view unavailable = "unavailable";
} // namespace busFormatWord

/// Every member has settled: "applied" or "refused".
inline bool allBusFormatOutcomesSettled(const std::vector<std::string>& outcomes) {
    return std::all_of(outcomes.begin(), outcomes.end(),
                       [](const std::string& w) { return w == busFormatWord::applied || w == busFormatWord::refused; });
}

inline bool allBusFormatOutcomesEqual(const std::vector<std::string>& outcomes, std::string_view word) {
    return std::all_of(outcomes.begin(), outcomes.end(), [word](const std::string& w) { return w == word; });
}

/// The change's outcome from its members' words (none "pending" any more).
inline std::string_view overallBusFormatOutcome(const std::vector<std::string>& outcomes) {
    if (allBusFormatOutcomesEqual(outcomes, busFormatWord::applied)) return busFormatWord::applied;
    if (allBusFormatOutcomesEqual(outcomes, busFormatWord::refused)) return busFormatWord::refused;
    if (std::find(outcomes.begin(), outcomes.end(), busFormatWord::unconfirmed) != outcomes.end())
        return busFormatWord::unconfirmed;
    return busFormatWord::partial;
}

/// Outcome words of a route reset.
namespace routeResetWord {
inline constexpr std::string_view accepted = "accepted";
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view unknown = "unknown";
} // namespace routeResetWord

/// The bus-format state of a shared stem or group of the local room.
struct BusFormatControl {
    struct Member {
        std::int64_t channels = 0;
        std::int64_t format = 0;     ///< current format id
        std::string id;              ///< the member's source id
        std::string requestId;       ///< the pending request's id, "0" when none
        std::int64_t generation = 0; ///< the source's generation
        bool operator==(const Member&) const = default;
    };
    std::string uid;
    std::string authorityEpoch;
    std::string selection;
    std::vector<Member> members;
    bool operator==(const BusFormatControl&) const = default;
};

/// The room client's route calls, over the room's private directory.
class RouteRoom {
public:
    virtual ~RouteRoom() = default;
    /// Scoped reset of one shared route; true only when the room authority confirms.
    virtual bool resetRerovevRoute(const std::string& uid, const std::string& session, const std::string& epoch) = 0;
    /// The heal request (params[0] the master uid); the room authority's JSON text, or nothing.
    virtual std::optional<std::string> rerovevHeal(const std::vector<std::string>& params) = 0;
    /// The bus-format control of a shared stem or group, or nothing.
    virtual std::optional<BusFormatControl> busFormatControl(const std::string& uid) = 0;
    /// Asks for a new format; the updated control, or nothing.
    virtual std::optional<BusFormatControl> requestBusFormat(const BusFormatControl& control, std::int64_t format) = 0;
    /// One busFormatWord per member of control, in member order.
    virtual std::vector<std::string> busFormatProgress(const BusFormatControl& control, std::int64_t format) = 0;
};

/// The LAN receiver's route calls.
class RouteLan {
public:
    virtual ~RouteLan() = default;
    /// "accepted", "refused" or "unknown".
    virtual std::string resetRoute(const std::string& uid, const std::string& session, const std::string& epoch) = 0;
    /// The bus-format result object for [uid, "get"] or [uid, "set", epoch, selection, format].
    virtual JsonValue busFormat(const std::vector<std::string>& params) = 0;
    /// The heal reply bytes (JSON), or nothing.
    virtual std::optional<std::string> heal(const std::vector<std::string>& params) = 0;
};

/// A receiver that has joined no room.
class NoRouteLan final : public RouteLan {
public:
    std::string resetRoute(const std::string&, const std::string&, const std::string&) override {
        return std::string(routeResetWord::unknown);
    }
    JsonValue busFormat(const std::vector<std::string>& params) override {
        return JsonValue(JsonValue::Object{{"uid", params.empty() ? std::string() : params.front()},
                                           {"outcome", busFormatWord::unavailable}});
    }
    std::optional<std::string> heal(const std::vector<std::string>&) override { return std::nullopt; }
};

} // namespace kirvo
