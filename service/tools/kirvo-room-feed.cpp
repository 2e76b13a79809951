// kirvo-room-feed DIR [options]: registers one publisher with the room service of DIR and uploads a
// sine tone in analysis packets, then heartbeats until killed or until its hold ends. Options:
//   --id ID (src:feed)  --role M|S (M)  --stem NAME (Tone)  --room ROOM (room1)
//   --rate HZ (48000)  --channels N (2)  --level DBFS (-20, sine peak)  --freq HZ (997)
//   --frames N (4800, frames per packet, 1..8192)  --seconds S (10)  --start SAMPLE (0)
//   --fast (as fast as replies allow; default real time)  --hold S (heartbeat S seconds, then exit)
//   --transport (per-frame playing transport)  --timecode FPS or BASE:PULLDOWN:DROP:ORIGIN (timecode
//   base rate, or the whole timecode field without its host part; ORIGIN in seconds or "-")  --host
//   (host positions: the packet's start sample, and the window mapped onto the host timeline from
//   it)  --clock (one playing clock run per packet)
//   --generation-every S (a new producer generation every S seconds)
//   --bus-format (8, 10 or 14 channels: heartbeat every 200 ms, report the bus format after each, and
//   apply the room's layout requests as the Zadudiv processor does)
//   --reference (print what a local meter core measures on the same signal)
// Exit 0 after the hold, 1 on a refused registration or upload, 2 on a broken exchange, 64 on bad
// arguments.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "limits/CoreLimits.h"
#include "meter/MeterCore.h"
#include "meter/Snapshot.h"
#include "tools/RoomFeedLayout.h"
#include "tools/RoomFeedUpload.h"
#include "tools/RoomToolSocket.h"
#include "warden/UploadHeaders.h"
#include "warden/WireText.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string dir;
    std::string id = "src:feed";
    std::string role = "M";
    std::string stem = "Tone";
    std::string room = "room1";
    double rate = 48000.0;
    int channels = 2;
    double level = -20.0;
    double freq = 997.0;
    int frames = 4800;
    double seconds = 10.0;
    std::int64_t start = 0;
    bool fast = false;
    double hold = -1.0; // below 0: until killed
    bool transport = false;
    std::string timecode; // "base:pulldown:drop:origin"; empty for none
    bool host = false;
    bool clock = false;
    double generationEvery = 0.0;
    bool reference = false;
    bool busFormat = false;
};

bool number(const char* text, double& value) {
    return kirvo::decimalNumber(text, value);
}

/// A frame rate alone ("25") or a timecode field without its host part ("25:0:0:3600"), base 1..255.
bool timecodeOption(const std::string& text, std::string& field) {
    const std::string whole = text.find(':') == std::string::npos ? text + ":0:0:-" : text;
    kirvo::SourceTimecode parsed;
    if (!kirvo::timecodeField(whole + ":-", parsed) || parsed.frameRateBase == 0) return false;
    field = whole;
    return true;
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        double v = 0.0;
        const auto value = [&](double& out) { return hasValue && number(argv[++i], out); };
        if (a == "--fast") {
            o.fast = true;
        } else if (a == "--transport") {
            o.transport = true;
        } else if (a == "--host") {
            o.host = true;
        } else if (a == "--clock") {
            o.clock = true;
        } else if (a == "--reference") {
            o.reference = true;
        } else if (a == "--bus-format") {
            o.busFormat = true;
        } else if (a == "--id" && hasValue) {
            o.id = argv[++i];
        } else if (a == "--role" && hasValue) {
            o.role = argv[++i];
        } else if (a == "--stem" && hasValue) {
            o.stem = argv[++i];
        } else if (a == "--room" && hasValue) {
            o.room = argv[++i];
        } else if (a == "--rate") {
            if (!value(o.rate) || !kirvo::limits::isSupportedSampleRate(o.rate)) return false;
        } else if (a == "--channels") {
            if (!value(v) || v < 1 || v > kirvo::limits::kMaxChannels || v != std::floor(v)) return false;
            o.channels = static_cast<int>(v);
        } else if (a == "--level") {
            if (!value(o.level) || o.level > 0.0) return false;
        } else if (a == "--freq") {
            if (!value(o.freq) || o.freq <= 0.0) return false;
        } else if (a == "--frames") {
            if (!value(v) || v < 1 || v > 8192 || v != std::floor(v)) return false;
            o.frames = static_cast<int>(v);
        } else if (a == "--seconds") {
            if (!value(o.seconds) || o.seconds < 0.0) return false;
        } else if (a == "--start") {
            if (!value(v) || v < 0 || v != std::floor(v)) return false;
            o.start = static_cast<std::int64_t>(v);
        } else if (a == "--hold") {
            if (!value(o.hold) || o.hold < 0.0) return false;
        } else if (a == "--timecode" && hasValue) {
            if (!timecodeOption(argv[++i], o.timecode)) return false;
        } else if (a == "--generation-every") {
            if (!value(o.generationEvery) || o.generationEvery <= 0.0) return false;
        } else if (o.dir.empty() && a.rfind("--", 0) != 0) {
            o.dir = a;
        } else {
            return false;
        }
    }
    return !o.dir.empty() && (o.role == "M" || o.role == "S") &&
           (!o.busFormat || kirvo::tools::FeedLayout::offered(o.channels));
}

/// Sends one line and expects "OK"; prints what went wrong otherwise.
int exchange(kirvo::tools::RoomToolSocket& socket, const std::string& bytes, const char* what) {
    std::string reply;
    if (!socket.send(bytes) || !socket.readLine(reply)) {
        std::fprintf(stderr, "kirvo-room-feed: %s: no reply\n", what);
        return 2;
    }
    if (reply != "OK") {
        std::fprintf(stderr, "kirvo-room-feed: %s: %s\n", what, reply.c_str());
        return 1;
    }
    return 0;
}

/// Reports the layout and takes the room's answer. An applied request re-registers the new labels
/// and starts the next feed generation in `s`, counted in `layouts`, as the processor's
/// reconfiguration does.
int reportLayout(kirvo::tools::RoomToolSocket& socket, kirvo::tools::FeedLayout& layout, const Options& o,
                 kirvo::AnalysisSnapshot& s, std::uint32_t& layouts) {
    std::string reply;
    if (!socket.send(layout.report(s.generation)) || !socket.readLine(reply)) {
        std::fprintf(stderr, "kirvo-room-feed: bus format: no reply\n");
        return 2;
    }
    switch (layout.take(reply, s.generation)) {
    case kirvo::tools::FeedLayout::Step::unchanged:
        return 0;
    case kirvo::tools::FeedLayout::Step::broken:
        std::fprintf(stderr, "kirvo-room-feed: bus format: %s\n", reply.c_str());
        return 2;
    case kirvo::tools::FeedLayout::Step::relabelled:
        break;
    }
    s.labels = kirvo::tools::feedLabelList(layout.labels());
    ++s.generation;
    ++layouts;
    return exchange(socket, kirvo::tools::feedRegistration("U", o.id, o.role, o.stem, o.room, o.rate, layout.labels()),
                    "register");
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fputs("usage: kirvo-room-feed DIR [--id ID] [--role M|S] [--stem NAME] [--room ROOM] [--rate HZ]\n"
                   "       [--channels N] [--level DBFS] [--freq HZ] [--frames N] [--seconds S] [--start SAMPLE]\n"
                   "       [--fast] [--hold S] [--transport] [--timecode FPS|BASE:PULLDOWN:DROP:ORIGIN]\n"
                   "       [--host] [--clock]\n"
                   "       [--generation-every S] [--reference] [--bus-format]\n",
                   stderr);
        return 64;
    }
    kirvo::tools::RoomToolSocket socket;
    std::string error;
    if (!socket.connect(o.dir, error)) {
        std::fprintf(stderr, "kirvo-room-feed: %s\n", error.c_str());
        return 2;
    }
    const std::string registration = kirvo::tools::feedRegistration(o.id, o.role, o.stem, o.room, o.rate, o.channels);
    if (const int rc = exchange(socket, registration, "register")) return rc;
    std::optional<kirvo::tools::FeedLayout> layout;
    if (o.busFormat) layout.emplace(o.id, o.channels, kirvo::tools::feedLabels(o.channels));

    std::unique_ptr<kirvo::MeterCore> reference;
    if (o.reference) reference = std::make_unique<kirvo::MeterCore>(o.rate, o.channels);

    const auto total = static_cast<std::int64_t>(std::llround(o.seconds * o.rate));
    const auto perGeneration =
        o.generationEvery > 0.0 ? static_cast<std::int64_t>(std::llround(o.generationEvery * o.rate)) : 0;
    const Clock::time_point begin = Clock::now();
    Clock::time_point lastHeartbeat = begin;
    kirvo::AnalysisSnapshot s = kirvo::tools::feedSnapshot(o.rate, o.channels);
    s.generation = 1;
    std::uint32_t layouts = 0;
    const auto interval = layout ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
    const auto heartbeat = [&]() -> int {
        if (Clock::now() - lastHeartbeat < interval) return 0;
        if (const int rc = exchange(socket, "H\n", "heartbeat")) return rc;
        lastHeartbeat = Clock::now();
        return layout ? reportLayout(socket, *layout, o, s, layouts) : 0;
    };
    if (layout)
        if (const int rc = reportLayout(socket, *layout, o, s, layouts)) return rc;
    const kirvo::tools::FeedTiming timing{o.transport, o.timecode, o.host, o.clock};
    std::vector<const float*> pointers(static_cast<std::size_t>(o.channels));
    for (std::int64_t sent = 0; sent < total;) {
        const int frames = static_cast<int>(std::min<std::int64_t>(o.frames, total - sent));
        s.generation = static_cast<std::uint32_t>(1 + layouts + (perGeneration > 0 ? sent / perGeneration : 0));
        s.requestedFrames = s.actualFrames = frames;
        s.sampleStart = o.start + sent;
        s.sampleEnd = s.sampleStart + frames;
        kirvo::tools::feedTone(s, o.level, o.freq, o.start);
        if (const int rc = exchange(socket, kirvo::tools::feedUpload(timing, s), "upload")) return rc;
        if (reference) {
            for (int c = 0; c < o.channels; ++c)
                pointers[static_cast<std::size_t>(c)] =
                    s.samples.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(frames);
            reference->process(pointers.data(), frames);
        }
        sent += frames;
        if (!o.fast) std::this_thread::sleep_until(begin + std::chrono::duration<double>(double(sent) / o.rate));
        if (const int rc = heartbeat()) return rc;
    }
    if (reference) {
        kirvo::Snapshot snapshot;
        reference->snapshot(snapshot);
        std::printf("reference i=%s m=%s s=%s lra=%s\n", kirvo::fixedSix(snapshot.i).c_str(),
                    kirvo::fixedSix(snapshot.m).c_str(), kirvo::fixedSix(snapshot.s).c_str(),
                    kirvo::exactNumber(snapshot.lra).c_str());
    }
    std::printf("sent %lld frames\n", static_cast<long long>(total));
    std::fflush(stdout);

    const Clock::time_point holdStart = Clock::now();
    while (o.hold < 0.0 || Clock::now() - holdStart < std::chrono::duration<double>(o.hold)) {
        std::this_thread::sleep_for(layout ? interval : std::chrono::milliseconds(o.hold < 0.0 ? 1000 : 250));
        if (const int rc = heartbeat()) return rc;
    }
    return 0;
}
