// Feeds arbitrary bytes as one client connection's stream into the whole line dispatcher (control
// words, PCM reads, bus-format words, packet uploads) over a small live room, without sockets.
// Every reply must be a whole line, and a "DATA" line must be followed by exactly its bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "master_services/MasterProgrammeServices.h"
#include "warden/CommandDispatcher.h"
#include "warden/Connection.h"
#include "warden/ProgrammeServices.h"
#include "warden/RoomState.h"
#include "wire/AnalysisWire.h"

namespace {
using namespace kirvo;

std::int64_t fakeNow = 0;
// Time moves a little with every look at the clock, so ageing and freshness are reached too.
std::int64_t fakeClock() {
    return fakeNow += 7'000'000;
}

// The full programme side (small history rings); the families served by other handlers answer at
// once without a socket.
struct QuietServices : MasterProgrammeServices {
    QuietServices() : MasterProgrammeServices(fuzzLimits()) {}
    static RerovevMasterProgramme::Limits fuzzLimits() {
        RerovevMasterProgramme::Limits limits;
        limits.ingester = CapacityOptions{1024, 256, 256, 256, kMaxPayloadBytes};
        return limits;
    }
    bool serveIndexed(RoomState&, int, const std::vector<std::string>&, const std::string&, const std::string&,
                      const std::string&) override {
        return true;
    }
};

std::string stereoPacket(std::int64_t start, std::int32_t frames) {
    AnalysisSnapshot s;
    s.generation = 1;
    s.sampleRate = 48000.0;
    s.labels = {"L", "R"};
    s.channels = 2;
    s.requestedFrames = s.actualFrames = frames;
    s.sampleStart = start;
    s.sampleEnd = start + frames;
    s.ready = true;
    s.availability = {1, 1};
    s.samples.assign(static_cast<std::size_t>(frames) * 2, 0.125f);
    std::string bytes(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)), '\0');
    AnalysisWire::encodePacket(s, reinterpret_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), false);
    return bytes;
}

/** Checks the reply stream of one connection as it arrives. */
struct ReplyChecker {
    bool setup = false; // the fixed room set-up must succeed throughout
    std::size_t pendingBytes = 0;
    bool operator()(std::string_view text) {
        if (setup && text.starts_with("ERR")) std::abort();
        if (pendingBytes > 0) {
            if (text.size() != pendingBytes) std::abort();
            pendingBytes = 0;
            return true;
        }
        if (text.empty() || text.back() != '\n' || text.find('\n') != text.size() - 1) std::abort();
        if (text.starts_with("DATA\t")) {
            std::size_t n = 0;
            for (std::size_t i = 5; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
                n = n * 10 + (text[i] - '0');
            if (n == 0) std::abort();
            pendingBytes = n;
        }
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fakeNow = 1'000'000'000;
    QuietServices services;
    RoomState state(5, 41, 100, 200);
    state.clock = &fakeClock;
    CommandDispatcher dispatcher(state, services);

    // A room with a stereo master holding PCM and an eight-channel stem with a layout record.
    ReplyChecker setupReplies{true};
    Connection master(state, services, dispatcher, std::ref(setupReplies), "socket-1");
    static const std::string packet = stereoPacket(0, 960);
    master.feed("R\tsrc:m\tM\tStem 1\tlocal\t48000\tL,R\t1\nB\t" + std::to_string(packet.size()) +
                "\t1000\t1960\tS100,P860\t25:0:0:10.5:1000\n" + packet);
    Connection stem(state, services, dispatcher, std::ref(setupReplies), "socket-2");
    stem.feed("R\tsrc:s\tS\tBed\tlocal\t48000\tL,R,C,LFE,Lss,Rss,Lrs,Rrs\t1\nFORMATSTATE\tsrc:s\t8\t0\t1\t0\t0\t-\n");

    ReplyChecker replies;
    {
        Connection client(state, services, dispatcher, std::ref(replies), "socket-3");
        std::size_t at = 0;
        while (at < size) {
            const std::size_t chunk = 1 + (data[at] % 251);
            const std::size_t take = chunk < size - at ? chunk : size - at;
            if (!client.feed(std::string_view(reinterpret_cast<const char*>(data + at), take))) break;
            at += take;
        }
        client.finish();
    }
    stem.finish();
    master.finish();
    return 0;
}
