// Throughput of MeterCore::process against libebur128 (I | LRA | TRUE_PEAK) on the same
// generated 48 kHz noise, the real-time factor at 32 channels, and the loudness figures of a
// generated programme next to libebur128's, and the spread of single block times (a block that
// takes far longer than its neighbours holds up whoever waits on the meter).

#if __has_include(<ebur128.h>)
#include <ebur128.h>
#define KIRVO_HAVE_EBUR128 1
#else
#define KIRVO_HAVE_EBUR128 0
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "meter/MeterCore.h"
#include "meter/SpeakerLayout.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 480;  // 10 ms, a typical device period

using Clock = std::chrono::steady_clock;

struct Planar {
    int channels = 0;
    int frames = 0;
    std::vector<std::vector<float>> data;
    std::vector<float> interleaved;
};

// Deterministic uniform noise in [-0.5, 0.5).
Planar makeNoise(int channels, int frames, std::uint32_t seed) {
    Planar p;
    p.channels = channels;
    p.frames = frames;
    p.data.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(frames)));
    std::uint32_t s = seed;
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            s = s * 1664525u + 1013904223u;
            p.data[c][i] = static_cast<float>((s >> 8) * (1.0 / 16777216.0) - 0.5);
        }
    }
    p.interleaved.resize(static_cast<std::size_t>(channels) * frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) p.interleaved[static_cast<std::size_t>(i) * channels + c] = p.data[c][i];
    return p;
}

double timeCore(const Planar& p);

void realTimeFactor(int channels, double audioSeconds) {
    const Planar p = makeNoise(channels, static_cast<int>(audioSeconds * kRate), 777u);
    double best = 1e30;
    for (int round = 0; round < 3; ++round) best = std::min(best, timeCore(p));
    std::printf("%2d ch at 48 kHz: real-time factor %.0fx (%.3f s of CPU for %.0f s of audio)\n", channels,
                audioSeconds / best, best, audioSeconds);
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double timeCore(const Planar& p) {
    kirvo::MeterCore core(kRate, p.channels);
    std::vector<const float*> ptrs(static_cast<std::size_t>(p.channels));
    const auto t0 = Clock::now();
    for (int done = 0; done < p.frames; done += kBlock) {
        const int n = std::min(kBlock, p.frames - done);
        for (int c = 0; c < p.channels; ++c) ptrs[c] = p.data[c].data() + done;
        core.process(ptrs.data(), n);
    }
    const double s = secondsSince(t0);
    volatile double sink = core.integrated();
    (void)sink;
    return s;
}

#if KIRVO_HAVE_EBUR128
std::vector<int> ebuMap(int channels) {
    // Matches the default speaker layouts of 1, 2, 6 and 12 channels; others are plain channels.
    switch (channels) {
        case 1: return {EBUR128_CENTER};
        case 2: return {EBUR128_LEFT, EBUR128_RIGHT};
        case 6: return {EBUR128_LEFT, EBUR128_RIGHT, EBUR128_CENTER, EBUR128_UNUSED, EBUR128_LEFT_SURROUND,
                        EBUR128_RIGHT_SURROUND};
        case 12: return {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_UNUSED, EBUR128_Mp090, EBUR128_Mm090,
                         EBUR128_Mp135, EBUR128_Mm135, EBUR128_Up045, EBUR128_Um045, EBUR128_Up135, EBUR128_Um135};
        default: return std::vector<int>(static_cast<std::size_t>(channels), EBUR128_Mp000);
    }
}

struct EbuDeleter {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using EbuState = std::unique_ptr<ebur128_state, EbuDeleter>;

EbuState makeEbu(int channels) {
    EbuState st(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(kRate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK));
    const auto map = ebuMap(channels);
    for (int c = 0; c < channels; ++c) ebur128_set_channel(st.get(), static_cast<unsigned>(c), map[c]);
    return st;
}

double timeEbu(const Planar& p) {
    EbuState st = makeEbu(p.channels);
    const auto t0 = Clock::now();
    for (int done = 0; done < p.frames; done += kBlock) {
        const int n = std::min(kBlock, p.frames - done);
        ebur128_add_frames_float(st.get(), p.interleaved.data() + static_cast<std::size_t>(done) * p.channels,
                                 static_cast<std::size_t>(n));
    }
    const double s = secondsSince(t0);
    double sink = 0;
    ebur128_loudness_global(st.get(), &sink);
    return s;
}

void compareThroughput(int channels, double audioSeconds) {
    const Planar p = makeNoise(channels, static_cast<int>(audioSeconds * kRate), 12345u + channels);
    double core = 1e30;
    double ebu = 1e30;
    for (int round = 0; round < 3; ++round) {  // interleaved rounds, best of three
        core = std::min(core, timeCore(p));
        ebu = std::min(ebu, timeEbu(p));
    }
    const double samples = static_cast<double>(p.frames) * channels;
    std::printf("%2d ch  MeterCore %8.1f Msamples/s  libebur128 %8.1f Msamples/s  ratio %5.2fx  (%s 1.2x target)\n",
                channels, samples / core / 1e6, samples / ebu / 1e6, ebu / core, ebu / core >= 1.2 ? "meets" : "BELOW");
}


// A stereo programme of sections at different levels: noise, tones and a loud transient part.
Planar makeProgramme(double seconds) {
    Planar p;
    p.channels = 2;
    p.frames = static_cast<int>(seconds * kRate);
    p.data.assign(2, std::vector<float>(static_cast<std::size_t>(p.frames)));
    std::uint32_t s = 99u;
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < p.frames; ++i) {
        const double t = i / kRate;
        const int section = static_cast<int>(t / 10.0) % 6;
        static const double levelsDb[6] = {-26, -18, -32, -20, -12, -24};
        const double g = std::pow(10.0, levelsDb[section] / 20.0);
        s = s * 1664525u + 1013904223u;
        const double noise = (s >> 8) * (1.0 / 16777216.0) - 0.5;
        const double tone = std::sin(2 * pi * (section % 2 ? 997.0 : 5512.0) * t);
        const double env = 0.6 + 0.4 * std::sin(2 * pi * 0.5 * t);
        p.data[0][i] = static_cast<float>(g * env * (0.7 * tone + 0.6 * noise));
        p.data[1][i] = static_cast<float>(g * (0.5 * tone + 0.8 * noise));
    }
    p.interleaved.resize(static_cast<std::size_t>(2) * p.frames);
    for (int i = 0; i < p.frames; ++i)
        for (int c = 0; c < 2; ++c) p.interleaved[static_cast<std::size_t>(i) * 2 + c] = p.data[c][i];
    return p;
}

void programmeFigures() {
    const Planar p = makeProgramme(60.0);
    kirvo::MeterCore core(kRate, 2);
    EbuState st = makeEbu(2);
    const int hop = static_cast<int>(kRate / 10);
    double ebuMMax = -HUGE_VAL, ebuSMax = -HUGE_VAL;
    for (int done = 0; done < p.frames; done += hop) {
        const int n = std::min(hop, p.frames - done);
        const float* ptrs[2] = {p.data[0].data() + done, p.data[1].data() + done};
        core.process(ptrs, n);
        ebur128_add_frames_float(st.get(), p.interleaved.data() + static_cast<std::size_t>(done) * 2,
                                 static_cast<std::size_t>(n));
        double m = -HUGE_VAL, sh = -HUGE_VAL;
        ebur128_loudness_momentary(st.get(), &m);
        ebur128_loudness_shortterm(st.get(), &sh);
        if (done + n >= 4 * hop) ebuMMax = std::max(ebuMMax, m);
        if (done + n >= 30 * hop) ebuSMax = std::max(ebuSMax, sh);
    }
    kirvo::Snapshot snap;
    core.snapshot(snap);
    double ebuI = 0, ebuLra = 0, tp0 = 0, tp1 = 0;
    ebur128_loudness_global(st.get(), &ebuI);
    ebur128_loudness_range(st.get(), &ebuLra);
    ebur128_true_peak(st.get(), 0, &tp0);
    ebur128_true_peak(st.get(), 1, &tp1);
    const double ebuTp = 20.0 * std::log10(std::max(tp0, tp1));
    std::printf("\nGenerated 60 s stereo programme    MeterCore   libebur128\n");
    std::printf("  integrated (LUFS)              %10.3f %12.3f\n", snap.i, ebuI);
    std::printf("  loudness range (LU)            %10.3f %12.3f   (libebur128 takes one block per second)\n",
                snap.lra, ebuLra);
    std::printf("  true peak (dBTP)               %10.3f %12.3f\n", snap.tpMaxDb, ebuTp);
    std::printf("  momentary max (LUFS)           %10.3f %12.3f\n", snap.mMax, ebuMMax);
    std::printf("  short-term max (LUFS)          %10.3f %12.3f\n", snap.sMax, ebuSMax);
    std::printf("  (maxima: MeterCore after every sample, libebur128 read every 100 ms; true peak: BS.1770\n"
                "   48-tap interpolator against libebur128's own 49-tap design)\n");
}
#endif

// CPU time of this thread: a block's own cost, whatever else the machine runs.
double threadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

// The median and longest CPU time of one block over a minute of audio: the meter's periodic work
// (hops, window recounts) must not make a block many times its usual cost, since whoever meters
// under a lock holds it that long.
void blockTimes(int channels) {
    const int frames = static_cast<int>(60 * kRate);
    const Planar p = makeNoise(channels, frames, 4242u);
    kirvo::MeterCore core(kRate, channels);
    core.running = true;
    std::vector<const float*> ptrs(static_cast<std::size_t>(channels));
    std::vector<double> micros;
    for (int done = 0; done + kBlock <= frames; done += kBlock) {
        for (int c = 0; c < channels; ++c) ptrs[c] = p.data[c].data() + done;
        const double t0 = threadMicros();
        core.process(ptrs.data(), kBlock);
        micros.push_back(threadMicros() - t0);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("%2d ch, %d-frame blocks over 60 s, CPU time: median %.0f us, 99.9th %.0f us, longest %.0f us\n", channels,
                kBlock, micros[micros.size() / 2], micros[micros.size() * 999 / 1000], micros.back());
}

}  // namespace

int main() {
#if KIRVO_HAVE_EBUR128
    std::printf("MeterCore::process vs libebur128 (I | LRA | TRUE_PEAK), 48 kHz noise, %d-frame blocks\n", kBlock);
    compareThroughput(2, 20.0);
    compareThroughput(12, 5.0);
#else
    std::printf("libebur128 not available: MeterCore figures only\n");
#endif
    realTimeFactor(32, 5.0);
    blockTimes(2);
    blockTimes(16);
#if KIRVO_HAVE_EBUR128
    programmeFigures();
#endif
    return 0;
}
