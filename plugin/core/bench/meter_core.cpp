// Throughput of MeterCore::process and of kmc_process (level meters on, as the application runs
// it) against libebur128 (I | LRA | TRUE_PEAK) on the same generated 48 kHz noise, for every kernel
// path this machine runs, the real-time factor at 32 channels, the spread of single block times
// (a block that takes far longer than its neighbours holds up whoever waits on the meter), and the
// loudness figures of a generated programme next to libebur128's. Every time is the thread's CPU
// time.

#if __has_include(<ebur128.h>)
#include <ebur128.h>
#define KIRVO_HAVE_EBUR128 1
#else
#define KIRVO_HAVE_EBUR128 0
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "kmc/KmcCore.h"
#include "kmc/kmc.h"
#include "meter/MeterCore.h"
#include "meter/SpeakerLayout.h"
#include "simd/SimdPath.h"

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 480; // 10 ms, a typical device period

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

// CPU time of this thread: a block's own cost, whatever else the machine runs. On a shared
// machine the time spent waiting for the processor is not the meter's cost, and it would fall
// unevenly on the two sides of a ratio.
double threadMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) * 1e-3;
}

double secondsSince(double startMicros) {
    return (threadMicros() - startMicros) * 1e-6;
}

std::vector<kirvo::simd::Path> supportedPaths() {
    std::vector<kirvo::simd::Path> paths;
    for (const kirvo::simd::Path path : kirvo::simd::kAllPaths) {
        if (kirvo::simd::pathSupported(path)) paths.push_back(path);
    }
    return paths;
}

// Feeds the whole input in kBlock-frame blocks to `process(pointers, frames)`.
template <typename Process>
void feedBlocks(const Planar& p, Process&& process) {
    std::vector<const float*> ptrs(static_cast<std::size_t>(p.channels));
    for (int done = 0; done < p.frames; done += kBlock) {
        const int n = std::min(kBlock, p.frames - done);
        for (int c = 0; c < p.channels; ++c) ptrs[c] = p.data[c].data() + done;
        process(ptrs.data(), n);
    }
}

double timeCore(const Planar& p, kirvo::simd::Path path) {
    kirvo::MeterCore core(kRate, p.channels);
    core.useSimdPath(path);
    const double t0 = threadMicros();
    feedBlocks(p, [&](const float* const* ptrs, int n) { core.process(ptrs, n); });
    const double s = secondsSince(t0);
    volatile double sink = core.integrated();
    (void)sink;
    return s;
}

struct KmcDeleter {
    void operator()(kmc* core) const { kmc_destroy(core); }
};
using KmcHandle = std::unique_ptr<kmc, KmcDeleter>;

// A plain core with its level meters on, both on the given kernel path.
KmcHandle makeKmc(int channels, kirvo::simd::Path path) {
    KmcHandle core(kmc_create(channels, nullptr, kRate));
    kmc_set_levels(core.get(), 1, 0, 300.0);
    core->meterCore->useSimdPath(path);
    if (core->levelBank) core->levelBank->useSimdPath(path);
    return core;
}

double timeKmc(const Planar& p, kirvo::simd::Path path) {
    KmcHandle core = makeKmc(p.channels, path);
    char json[16384];
    const double t0 = threadMicros();
    feedBlocks(p, [&](const float* const* ptrs, int n) { kmc_process(core.get(), ptrs, p.channels, n); });
    const double s = secondsSince(t0);
    volatile int sink = kmc_take_snapshot(core.get(), json, static_cast<int>(sizeof json));
    (void)sink;
    return s;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void realTimeFactor(int channels, double audioSeconds) {
    const Planar p = makeNoise(channels, static_cast<int>(audioSeconds * kRate), 777u);
    for (const kirvo::simd::Path path : supportedPaths()) {
        std::vector<double> core, viaKmc;
        for (int round = 0; round < 5; ++round) {
            core.push_back(timeCore(p, path));
            viaKmc.push_back(timeKmc(p, path));
        }
        std::printf("%2d ch at 48 kHz, %-6s  MeterCore real-time factor %4.0fx   kmc_process (levels on) %4.0fx\n",
                    channels, kirvo::simd::pathName(path), audioSeconds / median(core), audioSeconds / median(viaKmc));
    }
}

#if KIRVO_HAVE_EBUR128
std::vector<int> ebuMap(int channels) {
    // Matches the default speaker layouts of 1, 2, 6 and 12 channels; others are plain channels.
    switch (channels) {
    case 1:
        return {EBUR128_CENTER};
    case 2:
        return {EBUR128_LEFT, EBUR128_RIGHT};
    case 6:
        return {EBUR128_LEFT,   EBUR128_RIGHT,         EBUR128_CENTER,
                EBUR128_UNUSED, EBUR128_LEFT_SURROUND, EBUR128_RIGHT_SURROUND};
    case 12:
        return {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_UNUSED, EBUR128_Mp090, EBUR128_Mm090,
                EBUR128_Mp135, EBUR128_Mm135, EBUR128_Up045, EBUR128_Um045,  EBUR128_Up135, EBUR128_Um135};
    default:
        return std::vector<int>(static_cast<std::size_t>(channels), EBUR128_Mp000);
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
    const double t0 = threadMicros();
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

// libebur128 and every path of both interfaces on the same input, in interleaved rounds (so that
// a change of machine load hits all of them alike); the median of each.
void compareThroughput(int channels, const std::vector<kirvo::simd::Path>& paths) {
    constexpr double kChannelSamples = 4.8e6;
    const int frames = static_cast<int>(kChannelSamples / channels / kBlock) * kBlock;
    const Planar p = makeNoise(channels, frames, 12345u + channels);
    std::vector<double> ebu;
    std::vector<std::vector<double>> core(paths.size()), viaKmc(paths.size());
    for (int round = 0; round < 5; ++round) {
        ebu.push_back(timeEbu(p));
        for (std::size_t k = 0; k < paths.size(); ++k) {
            core[k].push_back(timeCore(p, paths[k]));
            viaKmc[k].push_back(timeKmc(p, paths[k]));
        }
    }
    const double samples = static_cast<double>(p.frames) * channels;
    const double ebuTime = median(ebu);
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const double c = median(core[k]), m = median(viaKmc[k]);
        std::printf("%2d ch  %-6s  libebur128 %5.1f  MeterCore %6.1f  %5.2fx   kmc_process %6.1f  %5.2fx\n", channels,
                    kirvo::simd::pathName(paths[k]), samples / ebuTime / 1e6, samples / c / 1e6, ebuTime / c,
                    samples / m / 1e6, ebuTime / m);
    }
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
    std::printf("  loudness range (LU)            %10.3f %12.3f   (libebur128 takes one block per second)\n", snap.lra,
                ebuLra);
    std::printf("  true peak (dBTP)               %10.3f %12.3f\n", snap.tpMaxDb, ebuTp);
    std::printf("  momentary max (LUFS)           %10.3f %12.3f\n", snap.mMax, ebuMMax);
    std::printf("  short-term max (LUFS)          %10.3f %12.3f\n", snap.sMax, ebuSMax);
    std::printf("  (maxima: MeterCore after every sample, libebur128 read every 100 ms; true peak: BS.1770\n"
                "   48-tap interpolator against libebur128's own 49-tap design)\n");
}
#endif

// The median, 99.9th percentile and longest CPU time of one block over a minute of audio: the
// meter's periodic work (hops, window recounts, snapshots) must not make a block many times its
// usual cost, since whoever meters under a lock holds it that long.
template <typename Process>
void printBlockTimes(const char* what, const Planar& p, kirvo::simd::Path path, Process&& process) {
    std::vector<double> micros;
    feedBlocks(p, [&](const float* const* ptrs, int n) {
        const double t0 = threadMicros();
        process(ptrs, n);
        micros.push_back(threadMicros() - t0);
    });
    std::sort(micros.begin(), micros.end());
    std::printf("%2d ch  %-6s  %-11s median %4.0f us  99.9th %4.0f us  longest %4.0f us\n", p.channels,
                kirvo::simd::pathName(path), what, micros[micros.size() / 2], micros[micros.size() * 999 / 1000],
                micros.back());
}

void blockTimes(int channels) {
    const Planar p = makeNoise(channels, static_cast<int>(60 * kRate), 4242u);
    for (const kirvo::simd::Path path : supportedPaths()) {
        kirvo::MeterCore core(kRate, channels);
        core.useSimdPath(path);
        printBlockTimes("MeterCore", p, path, [&](const float* const* ptrs, int n) { core.process(ptrs, n); });
        KmcHandle viaKmc = makeKmc(channels, path);
        printBlockTimes("kmc_process", p, path,
                        [&](const float* const* ptrs, int n) { kmc_process(viaKmc.get(), ptrs, channels, n); });
    }
}

} // namespace

// With arguments (CHANNELS [PATH]), only that channel count's throughput on that path (default:
// every path), for quick comparisons of two builds.
int main(int argc, char** argv) {
    if (argc > 1) {
#if KIRVO_HAVE_EBUR128
        std::vector<kirvo::simd::Path> paths = supportedPaths();
        if (argc > 2) {
            const auto named = kirvo::simd::parsePath(argv[2]);
            if (!named || !kirvo::simd::pathSupported(*named)) {
                std::fprintf(stderr, "no kernel path %s on this machine\n", argv[2]);
                return 2;
            }
            paths = {*named};
        }
        const int channels = std::atoi(argv[1]);
        if (channels < 1 || channels > 32) {
            std::fprintf(stderr, "channels must be 1 ... 32\n");
            return 2;
        }
        compareThroughput(channels, paths);
        return 0;
#else
        std::fprintf(stderr, "libebur128 not available\n");
        return 2;
#endif
    }
    std::printf("Kernel paths this machine runs:");
    for (const kirvo::simd::Path path : supportedPaths()) std::printf(" %s", kirvo::simd::pathName(path));
    std::printf(" (widest: %s)\n\n", kirvo::simd::pathName(kirvo::simd::widestPath()));
#if KIRVO_HAVE_EBUR128
    std::printf(
        "Throughput in Msamples/s (channel-samples) of CPU time, 48 kHz noise, %d-frame blocks, median of\n"
        "5 rounds; ratio = libebur128 (I | LRA | TRUE_PEAK) time / ours; kmc_process with its level meters on\n",
        kBlock);
    for (const int channels : {1, 2, 6, 12, 16, 32}) compareThroughput(channels, supportedPaths());
#else
    std::printf("libebur128 not available: figures of this meter only\n");
#endif
    std::printf("\n");
    realTimeFactor(32, 5.0);
    std::printf("\n%d-frame blocks over 60 s, CPU time of one block\n", kBlock);
    for (const int channels : {2, 16, 32}) blockTimes(channels);
#if KIRVO_HAVE_EBUR128
    programmeFigures();
#endif
    return 0;
}
