#pragma once
// An in-process room service with the master programme installed: connections fed directly
// (no sockets), a clock the test moves, and small history limits so that tests stay quick.

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "master_services/MasterProgrammeServices.h"
#include "warden/CommandDispatcher.h"
#include "warden/Connection.h"
#include "warden/RoomState.h"
#include "wire/AnalysisWire.h"
#include "wire/RerovevClockRuns.h"
#include "wire/RerovevTransportRuns.h"

namespace kirvo::programme_testing {

inline constexpr double kPi = 3.141592653589793;

/// Limits small enough for a test's allocations; row limits the tests shrink further.
inline RerovevMasterProgramme::Limits smallLimits() {
    RerovevMasterProgramme::Limits l;
    l.ingester = CapacityOptions{4096, 1024, 1024, 1024, kMaxPayloadBytes};
    return l;
}

/// A stereo window of `frames` frames at `start`: a 997 Hz sine of peak `amplitude` on both channels.
inline AnalysisSnapshot sine(std::int64_t start, std::int32_t frames, double rate = 48000.0, double amplitude = 0.1,
                             std::uint32_t generation = 1) {
    AnalysisSnapshot s;
    s.generation = generation;
    s.sampleRate = rate;
    s.labels = {"L", "R"};
    s.channels = 2;
    s.requestedFrames = s.actualFrames = frames;
    s.sampleStart = start;
    s.sampleEnd = start + frames;
    s.ready = true;
    s.availability = {1, 1};
    s.samples.resize(static_cast<std::size_t>(frames) * 2);
    for (std::int32_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * kPi * 997.0 * double(start + i) / rate));
        s.samples[static_cast<std::size_t>(i)] = v;
        s.samples[static_cast<std::size_t>(frames + i)] = v;
    }
    return s;
}

/// One client connection whose replies are collected.
struct Client {
    std::string replies;
    std::unique_ptr<Connection> connection;
    bool open = true;

    /// Sends `bytes` and returns the replies they drew.
    std::string send(const std::string& bytes) {
        replies.clear();
        open = connection->feed(bytes) && open;
        return replies;
    }
};

inline std::int64_t testNow = 1'000'000'000;
inline std::int64_t testClock() {
    return testNow += 1'000'000;
}

struct ProgrammeRoom {
    explicit ProgrammeRoom(const RerovevMasterProgramme::Limits& limits = smallLimits())
        : services(limits), dispatcher(state, services) {
        state.clock = &testClock;
    }
    ~ProgrammeRoom() {
        for (auto& c : clients) c->connection->finish();
    }

    Client& connect() {
        auto client = std::make_unique<Client>();
        Client* raw = client.get();
        client->connection = std::make_unique<Connection>(
            state, services, dispatcher,
            [raw](std::string_view text) {
                raw->replies.append(text);
                return true;
            },
            "socket-" + std::to_string(clients.size() + 1));
        clients.push_back(std::move(client));
        return *raw;
    }

    /// A connection that registered `id` with `role` ("M" or "S") in `room`.
    Client& publisher(const std::string& id, const std::string& role = "M", const std::string& room = "room1",
                      bool active = true) {
        Client& c = connect();
        c.send("R\t" + id + "\t" + role + "\tDrums\t" + room + "\t48000\tL,R\t" + (active ? "1" : "0") + "\n");
        return c;
    }

    /// A "B" upload of `s` with optional transport bytes (one per frame) and clock runs.
    static std::string upload(const AnalysisSnapshot& s, std::span<const std::uint8_t> transport = {},
                              const std::string& timecode = "", std::span<const AnalysisClockRun> clock = {}) {
        std::string packet(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)), '\0');
        AnalysisWire::encodePacket(s, reinterpret_cast<std::uint8_t*>(packet.data()), static_cast<int>(packet.size()),
                                   false);
        std::string header = "B\t" + std::to_string(packet.size()) + "\t-\t-";
        std::string clockBytes;
        if (!transport.empty() || !timecode.empty() || !clock.empty())
            header +=
                "\t" + (transport.empty() ? std::string("-") : RerovevTransportRuns::encode(transport, s.actualFrames));
        if (!timecode.empty() || !clock.empty()) header += "\t" + (timecode.empty() ? std::string("-") : timecode);
        if (!clock.empty()) {
            clockBytes.resize(clock.size() * 33);
            RerovevClockRuns::encode(clock, reinterpret_cast<std::uint8_t*>(clockBytes.data()), clockBytes.size());
            header += "\t" + std::to_string(clockBytes.size());
        }
        return header + "\n" + packet + clockBytes;
    }

    /// A "B" upload of `s` mapped one to one onto the host timeline from its first sample.
    static std::string uploadMapped(const AnalysisSnapshot& s) {
        std::string bytes = upload(s);
        const std::string host = "\t" + std::to_string(s.sampleStart) + "\t" + std::to_string(s.sampleEnd);
        return bytes.replace(bytes.find("\t-\t-"), 4, host);
    }

    RerovevMasterProgramme& programme() { return services.programme(); }

    RoomState state{5, 41, 100, 200};
    MasterProgrammeServices services;
    CommandDispatcher dispatcher;
    std::vector<std::unique_ptr<Client>> clients;
};

} // namespace kirvo::programme_testing
