// A small room for relay tests: a registry with publishers on their own connections and a relay,
// driven with explicit times.
#pragma once

#include "room/RerovevRoomAuthority.h"
#include "room/RerovevSharedPCM.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kirvo::testing {

inline constexpr std::int64_t kMs = 1'000'000;

// A valid stereo packet at 48 kHz: channel 0 holds base + frame index, channel 1 its negation, so
// order and origin of every frame can be checked.
inline AnalysisSnapshot makePacket(std::int64_t start, std::int32_t frames, std::optional<std::int64_t> hostStart = {},
                                   std::uint32_t generation = 1, std::uint32_t epoch = 0, float base = 0.0f) {
    AnalysisSnapshot p;
    p.generation = generation;
    p.sampleRate = 48000.0;
    p.labels = {"L", "R"};
    p.channels = 2;
    p.requestedFrames = p.actualFrames = frames;
    p.sampleStart = start;
    p.sampleEnd = start + frames;
    p.continuityEpoch = epoch;
    p.ready = true;
    if (hostStart) {
        p.hostMapped = true;
        p.hostStart = *hostStart;
        p.hostEnd = *hostStart + frames;
    }
    p.availability = {1, 1};
    p.samples.resize(2 * static_cast<std::size_t>(frames));
    for (std::int32_t f = 0; f < frames; ++f) {
        const float v = base + static_cast<float>(start + f);
        p.samples[static_cast<std::size_t>(f)] = v;
        p.samples[static_cast<std::size_t>(frames + f)] = -v;
    }
    return p;
}

// Value of channel 0 at frame f of a window.
inline float frameValue(const AnalysisSnapshot& w, std::int32_t f) {
    return w.samples.at(static_cast<std::size_t>(f));
}

struct Room {
    RerovevRoomAuthority authority{groupIdentifier};
    RerovevSharedPCM pcm{0};

    explicit Room(std::uint32_t seed = 0) : pcm(seed) {}

    static std::string connectionOf(const std::string& id) { return "socket-" + id; }

    void add(const std::string& id, RerovevRoomAuthority::Role role, const std::string& stem = "Stem 1") {
        RerovevRoomAuthority::Publisher p;
        p.id = id;
        p.connection = connectionOf(id);
        p.preferredRole = role;
        p.stemName = stem;
        p.format = {48000.0, {"L", "R"}};
        p.active = true;
        ASSERT_TRUE(authority.attach(p, 0));
    }

    bool publish(const std::string& id, AnalysisSnapshot packet, std::int64_t now = 0) {
        return pcm.publish(authority, id, connectionOf(id), std::move(packet), now);
    }

    std::int32_t serial(const std::string& id) const {
        const auto* r = pcm.record(id);
        return r ? r->serial : -1;
    }
};

// Two stems "a" and "b" of one group, read on the host timeline.
struct GroupRoom : Room {
    std::string groupId;
    GroupRoom() {
        add("a", RerovevRoomAuthority::Role::Stem, "Dialog");
        add("b", RerovevRoomAuthority::Role::Stem, "Dialog");
        groupId = authority.groups().at(0).id;
    }
    bool read(AnalysisSnapshot& out, std::int32_t frames, bool partial, RerovevSharedPCM::GroupClock* clock = nullptr,
              std::optional<RerovevSharedPCM::Cursor> cursor = {}, std::int32_t delayMs = 0) {
        return pcm.takeGroup(authority, groupId, out, frames, 0, partial, cursor, clock, delayMs);
    }
};

} // namespace kirvo::testing
