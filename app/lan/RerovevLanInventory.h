#pragma once

// The room inventory (the reply to "INVENTORY") with its strict decoder, and the builders of every
// LAN data request: TAB-separated fields, beginning with the scope (word, master id, authority
// epoch, session serial, route kind, route id).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

struct RerovevLanInventory {
    /// One source the room offers: the master ("M", first) or a stem group ("G").
    struct Route {
        std::string kind;
        std::string id;
        std::string name;
        double sampleRate = 0;
        std::vector<std::string> labels;
        bool operator==(const Route&) const = default;
    };

    /// Where the previous timed PCM pull of a route ended.
    struct Cursor {
        std::uint32_t generation = 0;
        std::uint32_t epoch = 0;
        std::int64_t end = 0;
    };

    static constexpr std::size_t maxBytes = 16'384;
    static constexpr std::size_t maxRoutes = 9;
    static constexpr std::size_t maxRoomIdBytes = 64;
    static constexpr std::size_t maxRouteIdBytes = 128;
    static constexpr std::size_t maxNameBytes = 112;
    static constexpr std::size_t maxLabels = 16;
    static constexpr std::size_t maxLabelBytes = 32;
    static constexpr double minSampleRate = 8000;
    static constexpr double maxSampleRate = 192'000;
    static constexpr std::int64_t maxFrames = 16'384;
    static constexpr std::int64_t minStemDelayMs = 5;
    static constexpr std::int64_t maxStemDelayMs = 300;
    static constexpr std::int64_t stemDelayStepMs = 5;

    /// The request whose reply is an inventory.
    static constexpr std::string_view request = "INVENTORY";

    std::int64_t version = 1;
    std::string roomId;
    std::string masterId;
    std::string authorityEpoch;
    std::string sessionSerial;
    // Capability flags: absent or null reads as false.
    bool timedPCM = false;
    bool originalClock = false;
    bool groupOriginalClock = false;
    bool deltaPCM = false;
    bool stemSyncPCM = false;
    bool timedStemSyncPCM = false;
    bool plainRms = false;
    bool remoteReset = false;
    bool remoteHeal = false;
    bool remoteBusFormat = false;
    std::vector<Route> routes;

    /// The inventory of an INVENTORY reply, or nothing when any rule fails (never a part of one).
    static std::optional<RerovevLanInventory> decode(std::span<const std::uint8_t> reply);
    static std::optional<RerovevLanInventory> decode(std::string_view reply);

    std::string loudnessRequest(const Route& route) const;
    std::string plainRmsRequest(const Route& route) const;
    /// Nothing unless the host allows resets.
    std::optional<std::string> resetRequest(const Route& route, std::string_view session) const;
    std::string distributionRequest(const Route& route, std::string_view session) const;
    std::string radarRequest(const Route& route, std::string_view session, std::string_view after,
                             std::int64_t rate) const;
    std::string timelineRequest(const Route& route, std::string_view session, std::string_view after,
                                std::int64_t limit, std::int64_t rate) const;
    std::string archiveRequest(const Route& route, std::string_view session,
                               const std::vector<std::string>& fields) const;
    /// "PCM" or "PCMTIME" of the route with this id: frames 1 … maxFrames; a cursor only on a timed
    /// request to a host with deltaPCM; a stem delay (0 for none) only on a group route of a host
    /// with the matching capability, within 5 … 300 ms in steps of 5; "C" when the host serves the
    /// original clock for the route's kind. Nothing when a rule fails.
    std::optional<std::string> pcmRequest(std::string_view routeId, std::int64_t frames, bool timed,
                                          std::int64_t stemDelayMs, std::optional<Cursor> since) const;

    bool operator==(const RerovevLanInventory&) const = default;

private:
    /// The six scope fields of a request to `route`.
    std::vector<std::string> scope(std::string_view word, const Route& route) const;
};

} // namespace kirvo
