#pragma once
// Rooms for the tests of the read handlers: a master fed at 8 kHz (a hop is 800 frames, so long
// histories stay cheap) and a master programme built by hand.

#include <string>
#include <vector>

#include "ProgrammeRoom.h"
#include "SocketExchange.h"
#include "warden/WireText.h"

namespace kirvo::programme_testing {

/// Every value of `key` in the payload, in order (integers only).
inline std::vector<std::uint64_t> valuesOf(const std::string& payload, const std::string& key) {
    std::vector<std::uint64_t> out;
    const std::string pattern = "\"" + key + "\":";
    for (std::size_t at = payload.find(pattern); at != std::string::npos; at = payload.find(pattern, at + 1))
        out.push_back(std::stoull(payload.substr(at + pattern.size())));
    return out;
}

/// A room whose master publishes at 8 kHz, so a hop is 800 frames and long histories stay cheap.
struct ReadRoom : ProgrammeRoom {
    explicit ReadRoom(const RerovevMasterProgramme::Limits& limits = smallLimits()) : ProgrammeRoom(limits) {}

    Client& master = register8k("src:a");
    std::int64_t end = 0;

    Client& register8k(const std::string& id) {
        Client& c = connect();
        c.send("R\t" + id + "\tM\tDrums\troom1\t8000\tL,R\t1\n");
        return c;
    }
    /// Uploads `hops` more hops of the master in packets of 10 hops.
    void feedHops(std::int64_t hops, std::uint32_t generation = 1) {
        for (std::int64_t done = 0; done < hops;) {
            const std::int32_t n = static_cast<std::int32_t>(std::min<std::int64_t>(10, hops - done));
            ASSERT_EQ(master.send(upload(sine(end, n * 800, 8000.0, 0.1, generation))), "OK\n");
            end += n * 800;
            done += n;
        }
    }
    Reply ask(const std::vector<std::string>& fields) {
        return exchange([&](int socket) { return services.serveIndexed(state, socket, fields, {}, {}, {}); });
    }
    std::string serial() { return decimalText(programme().view.sessionSerial); }
};

/// A room whose master programme is built by hand: no ingester, one archived segment.
struct HandRoom : ProgrammeRoom {
    HandRoom() {
        publisher("src:a");
        RerovevMasterProgramme& p = programme();
        p.view.sourceId = "src:a";
        p.view.roomId = "room1";
        p.view.generation = 3;
        p.view.sessionSerial = 5;
        RerovevMasterProgramme::ArchivedSegment s;
        s.base = 1000;
        s.generation = 2;
        s.sampleRate = 48000.0;
        s.labels = {"L", "R"};
        segment = s;
    }
    void install() { programme().archive.push_back(segment); }
    Reply ask(const std::vector<std::string>& fields) {
        return exchange([&](int socket) { return services.serveIndexed(state, socket, fields, {}, {}, {}); });
    }
    RerovevMasterProgramme::ArchivedSegment segment;
};

} // namespace kirvo::programme_testing
