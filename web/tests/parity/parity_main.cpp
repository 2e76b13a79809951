// Meters a planar float32 signal with the native MeterCore and prints one JSON object per report,
// so the page's meter core can be checked against it sample for sample.
//
// Usage: kirvo_web_parity SAMPLE_RATE CHANNELS BLOCK_FRAMES REPORT_FRAMES FILE [HOLD_START HOLD_END]
//   FILE holds CHANNELS x frames float32 values (little-endian), channel after channel.
//   Blocks that start at a frame in [HOLD_START, HOLD_END) are processed with running = false.
//   A report is taken after every block that ends on a multiple of REPORT_FRAMES, and after the
//   last block.
// Output lines: {"at":F,"m":..,"s":..,"i":..,"iG8":..,"mMax":..,"sMax":..,"lra":..,"lraLow":..,
//   "lraHigh":..,"leq":..,"tpMaxDb":..,"rmsDb":..,"rmsRecorded":true|false}; non-finite numbers
//   are null. Exit status 0 on success, 2 on a bad command line or an unreadable file.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "meter/MeterCore.h"
#include "meter/Snapshot.h"

namespace {

template <typename T>
bool parseNumber(const char* text, T& out) {
    const char* end = text + std::strlen(text);
    auto [ptr, ec] = std::from_chars(text, end, out);
    return ec == std::errc() && ptr == end;
}

void appendNumber(std::string& out, const char* key, double value) {
    out += ",\"";
    out += key;
    out += "\":";
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::string report(std::int64_t at, const kirvo::Snapshot& s) {
    std::string out = "{\"at\":" + std::to_string(at);
    appendNumber(out, "m", s.m);
    appendNumber(out, "s", s.s);
    appendNumber(out, "i", s.i);
    appendNumber(out, "iG8", s.iG8);
    appendNumber(out, "mMax", s.mMax);
    appendNumber(out, "sMax", s.sMax);
    appendNumber(out, "lra", s.lra);
    appendNumber(out, "lraLow", s.lraLow);
    appendNumber(out, "lraHigh", s.lraHigh);
    appendNumber(out, "leq", s.leq);
    appendNumber(out, "tpMaxDb", s.tpMaxDb);
    appendNumber(out, "rmsDb", static_cast<double>(s.plainRms.db));
    out += ",\"rmsRecorded\":";
    out += s.plainRms.recorded ? "true" : "false";
    out += "}";
    return out;
}

int usage() {
    std::fputs("usage: kirvo_web_parity SAMPLE_RATE CHANNELS BLOCK_FRAMES REPORT_FRAMES FILE "
               "[HOLD_START HOLD_END]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 8) return usage();
    double sampleRate = 0;
    int channels = 0;
    int block = 0;
    std::int64_t reportFrames = 0;
    std::int64_t holdStart = -1;
    std::int64_t holdEnd = -1;
    if (!parseNumber(argv[1], sampleRate) || !(sampleRate >= 8000 && sampleRate <= 192000) ||
        !parseNumber(argv[2], channels) || channels < 1 || channels > 32 ||
        !parseNumber(argv[3], block) || block < 1 ||
        !parseNumber(argv[4], reportFrames) || reportFrames < 1) {
        return usage();
    }
    if (argc == 8 && (!parseNumber(argv[6], holdStart) || !parseNumber(argv[7], holdEnd))) return usage();

    std::ifstream file(argv[5], std::ios::binary | std::ios::ate);
    if (!file) {
        std::fprintf(stderr, "cannot open %s\n", argv[5]);
        return 2;
    }
    const std::streamoff bytes = file.tellg();
    const std::int64_t perChannel = static_cast<std::int64_t>(sizeof(float)) * channels;
    if (bytes <= 0 || bytes % perChannel != 0) {
        std::fprintf(stderr, "%s does not hold whole frames of %d channels\n", argv[5], channels);
        return 2;
    }
    const std::int64_t frames = bytes / perChannel;
    std::vector<float> samples(static_cast<std::size_t>(frames * channels));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(samples.data()), bytes)) {
        std::fprintf(stderr, "cannot read %s\n", argv[5]);
        return 2;
    }

    kirvo::MeterCore core(sampleRate, channels, nullptr);
    kirvo::Snapshot snap;
    std::vector<const float*> pointers(static_cast<std::size_t>(channels));
    for (std::int64_t at = 0; at < frames;) {
        const int n = static_cast<int>(std::min<std::int64_t>(block, frames - at));
        for (int c = 0; c < channels; ++c) pointers[c] = samples.data() + c * frames + at;
        core.running = !(at >= holdStart && at < holdEnd);
        core.process(pointers.data(), n);
        at += n;
        if (at % reportFrames == 0 || at == frames) {
            core.snapshot(snap);
            std::puts(report(at, snap).c_str());
        }
    }
    return 0;
}
