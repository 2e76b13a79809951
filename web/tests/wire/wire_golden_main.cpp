// Writes golden analysis packets with the native encoder, so the page's packet reader can be
// checked against the bytes the application and the plug-in really serve.
//
// Usage: kirvo_web_wire_golden OUTDIR
// Writes, for each case NAME below, OUTDIR/NAME.bin (the packet) and OUTDIR/NAME.f32 (the samples
// the native reader takes out of it, planar float32 little-endian), and prints one JSON line per
// case: {"name":..,"version":1|2,"channels":C,"frames":F,"sampleRate":R,"generation":G,
// "sampleStart":S,"sampleEnd":E,"continuityEpoch":K,"totalDroppedFrames":D,"labels":[..],
// "availability":[..]}.
// Cases: stereo-v1 and stereo-v2 (2 channels x 480 frames), wide-v1 and wide-v2 (32 channels x
// 32,768 frames). Exit status 0 on success, 2 on a bad command line or an unwritable file, 3 when
// the native encoder or reader refuses its own packet.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "wire/AnalysisWire.h"

namespace {

struct Case {
    const char* name;
    bool pcm24;
    int channels;
    int frames;
};

kirvo::AnalysisSnapshot makeSnapshot(int channels, int frames) {
    kirvo::AnalysisSnapshot s;
    s.generation = 7;
    s.sampleRate = 48000.0;
    s.channels = channels;
    s.requestedFrames = frames;
    s.actualFrames = frames;
    s.sampleStart = 1000000;
    s.sampleEnd = s.sampleStart + frames;
    s.totalDroppedFrames = 12;
    s.continuityEpoch = 3;
    s.ready = true;
    for (int c = 0; c < channels; ++c) {
        // A two-byte character in the second label exercises the UTF-8 path of the reader.
        s.labels.push_back(channels == 2 ? (c == 0 ? "L" : "R\xC3\xA9") : "Ch" + std::to_string(c + 1));
        s.availability.push_back(c % 5 == 4 ? 0 : 1);
    }
    s.samples.resize(static_cast<std::size_t>(channels) * frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s.samples[static_cast<std::size_t>(c) * frames + i] =
                static_cast<float>(0.9 * std::sin(0.001 * (i + 1) * (c + 1)) - (i % 3 == 0 ? 1e-7 : 0.0));
    // The extremes of both sample formats.
    s.samples[0] = -1.0f;
    s.samples[1] = 8388607.0f / 8388608.0f;
    return s;
}

bool writeFile(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kirvo_web_wire_golden OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const Case cases[] = {{"stereo-v1", false, 2, 480},
                          {"stereo-v2", true, 2, 480},
                          {"wide-v1", false, 32, 32768},
                          {"wide-v2", true, 32, 32768}};
    for (const Case& c : cases) {
        const kirvo::AnalysisSnapshot snapshot = makeSnapshot(c.channels, c.frames);
        const int size = kirvo::AnalysisWire::packetSize(snapshot, c.pcm24);
        std::vector<std::uint8_t> packet(static_cast<std::size_t>(size > 0 ? size : 1));
        if (size <= 0 || kirvo::AnalysisWire::encodePacket(snapshot, packet.data(), size, c.pcm24) != size) return 3;
        kirvo::AnalysisSnapshot decoded;
        if (kirvo::AnalysisWire::decodePacket(packet.data(), packet.size(), true, decoded) !=
            kirvo::AnalysisWire::DecodeStatus::Ok)
            return 3;
        if (!c.pcm24 && decoded.samples != snapshot.samples) return 3;
        if (!writeFile(dir + "/" + c.name + ".bin", packet.data(), packet.size()) ||
            !writeFile(dir + "/" + c.name + ".f32", decoded.samples.data(), decoded.samples.size() * sizeof(float)))
            return 2;
        std::string labels;
        std::string availability;
        for (int ch = 0; ch < c.channels; ++ch) {
            labels += (ch ? ",\"" : "\"") + snapshot.labels[static_cast<std::size_t>(ch)] + "\"";
            availability += (ch ? "," : "") + std::to_string(snapshot.availability[static_cast<std::size_t>(ch)]);
        }
        std::printf("{\"name\":\"%s\",\"version\":%d,\"channels\":%d,\"frames\":%d,\"sampleRate\":%.1f,"
                    "\"generation\":%u,\"sampleStart\":%lld,\"sampleEnd\":%lld,\"continuityEpoch\":%u,"
                    "\"totalDroppedFrames\":%lld,\"labels\":[%s],\"availability\":[%s]}\n",
                    c.name, c.pcm24 ? 2 : 1, c.channels, c.frames, snapshot.sampleRate, snapshot.generation,
                    static_cast<long long>(snapshot.sampleStart), static_cast<long long>(snapshot.sampleEnd),
                    snapshot.continuityEpoch, static_cast<long long>(snapshot.totalDroppedFrames), labels.c_str(),
                    availability.c_str());
    }
    return 0;
}
