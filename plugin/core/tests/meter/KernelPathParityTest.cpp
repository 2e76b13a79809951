/*
 * Requires every vector path the machine supports to give the same bytes as the scalar path. For
 * each case, meter runs a MeterCore and a LevelBank on one path over a reproducible signal and
 * writes all observer records, snapshots and level reads into a Trace; the test then compares the
 * traces. Separate tests compare the SSE4 fused step with std::fma and check that path names can
 * be parsed back. Signal and call pattern depend only on the case, so a difference between traces
 * comes from the path.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "MeterTestSupport.h"
#include "levels/LevelBank.h"
#include "meter/ChannelGroups.h"
#include "meter/MeterCore.h"
#include "simd/SimdPath.h"

namespace kirvo {
namespace {

// Everything a meter hands out, as bytes: every field of every snapshot, level read and
// programme, mapping and clock record, in order.
struct Trace {
    std::vector<unsigned char> bytes;

    template <typename... T>
    void put(const T&... values) {
        (append(values), ...);
    }

private:
    // Takes containers apart recursively, so what is stored is their elements and not their
    // internal pointers, which would differ between runs.
    template <typename T>
    void append(const T& v) {
        if constexpr (requires {
                          v.data();
                          v.size();
                      }) {
            // The size goes first, so that two lists of different length cannot produce the same
            // bytes by running into the next field.
            append(v.size());
            for (const auto& item : v) append(item);
        } else {
            // Raw bytes are stricter than ==: they tell +0 from -0 and let NaNs with equal bits
            // match. The type must have no padding, whose content is not determined, so callers
            // pass the fields of a struct one by one.
            const auto* p = reinterpret_cast<const unsigned char*>(&v);
            bytes.insert(bytes.end(), p, p + sizeof v);
        }
    }
};

// The context is the Trace that meter handed over when attaching. Hop, mapping and clock records
// share it with the snapshots, so a change in their relative order shows up too. The leading
// letter marks the kind of record.
void onHop(void* context, const ProgrammeHopEvent& e) noexcept {
    static_cast<Trace*>(context)->put('h', e.epoch, e.sequence, e.captureBegin, e.captureEnd, e.programmeBegin,
                                      e.programmeEnd, e.channels, e.activeSamples, e.heldSamples, e.mFullSupport,
                                      e.sFullSupport, e.mSupportBegin, e.mSupportEnd, e.sSupportBegin, e.sSupportEnd,
                                      e.kEnergySum, e.rawPowerSum, e.rawPowerDenominator, e.tpMax, e.overCount,
                                      e.mEnergyEnd, e.sEnergyEnd, e.maxMEnergy, e.maxSEnergy, e.availability);
}

void onMapping(void* context, const ProgrammeMappingEvent& e) noexcept {
    static_cast<Trace*>(context)->put('m', e.epoch, e.channels, e.captureBegin, e.captureEnd, e.programmeBegin,
                                      e.programmeEnd, e.running, e.isHopBoundary, e.isResetBoundary, e.hopSequence,
                                      e.availability);
}

void onClock(void* context, const MeterCore::ClockHop& c) noexcept {
    static_cast<Trace*>(context)->put('c', c.epoch, c.sequence, c.captureBegin, c.captureEnd, c.channels,
                                      c.activeSamples, c.heldSamples, c.mPower, c.sPower, c.mFullSupport,
                                      c.sFullSupport, c.tpMax, c.hasTp, c.hasRun, c.running, c.rmsDb, c.hasRms);
}

void putSnapshot(Trace& t, const Snapshot& s) {
    t.put('s', s.samples, s.since, s.seconds, s.running, s.m, s.s, s.i, s.iG8, s.mMax, s.sMax, s.mMaxInterval,
          s.sMaxInterval, s.lra, s.lraLow, s.lraHigh, s.leq, s.tpMaxDb, s.plainRms.epoch, s.plainRms.captureEnd,
          s.plainRms.db, s.plainRms.recorded, s.tpMax, s.peakMax, s.peak, s.tp, s.rms, s.loudK, s.corr, s.msL, s.msR,
          s.xy);
}

void putLevels(Trace& t, const LevelRead& r) {
    t.put('l', r.samples, r.sampleRate, r.aes17, r.rmsWindowSamples, r.kWindowSamples, r.peak, r.rms, r.vu, r.ppm1,
          r.ppm2, r.kRms, r.kPeak, r.crest);
}

// The enumerators index the names array in describe, so both must keep the same order.
enum class Signal { silence, square, noisyWithGaps };

struct Case {
    int channels;
    double rate;
    int block;
    Signal signal;
};

std::string describe(const Case& c) {
    static const char* const names[] = {"silence", "full-scale square", "noise with NaN/Inf bursts and gaps"};
    return std::to_string(c.channels) + " ch, " + std::to_string(static_cast<int>(c.rate)) + " Hz, blocks of " +
           std::to_string(c.block) + ", " + names[static_cast<int>(c.signal)];
}

test::Audio makeSignal(const Case& c, int frames) {
    test::Audio audio = test::silence(c.channels, frames);
    if (c.signal == Signal::silence) return audio;
    const float inf = std::numeric_limits<float>::infinity();
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              inf,
                              -inf,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              0x1p64f, // finite, but its square is not a float
                              std::numeric_limits<float>::denorm_min(),
                              -0.0f};
    // Seeded from the case alone, so every path is given the same samples.
    test::Noise noise(static_cast<std::uint32_t>(c.channels * 7919 + c.block));
    // At 48,000 Hz this gives a period of 48 samples, 24 high and 24 low. The lower bound of 2
    // keeps both halves non-empty.
    const int period = std::max(2, static_cast<int>(c.rate / 997.0));
    for (int ch = 0; ch < c.channels; ++ch) {
        auto& x = audio.ch[static_cast<std::size_t>(ch)];
        for (int i = 0; i < frames; ++i) {
            if (c.signal == Signal::square) {
                x[i] = (i + ch) % period < period / 2 ? 1.0f : -1.0f;
                continue;
            }
            // Level steps every 0.7 s so that the gates and the range see different blocks.
            const double gain = ((i * 10 / static_cast<int>(c.rate * 7)) % 3 + 1) * 0.25 * (1.0 + ch % 3);
            x[i] = static_cast<float>(gain * noise.next());
            // A short burst of non-finite and extreme values in each channel at its own time.
            const int burst = (i + ch * 1237) % static_cast<int>(c.rate * 0.9);
            // The 40 samples of a burst run through the eight values five times, and each channel
            // starts one value later than the one before.
            if (burst < 40) x[i] = specials[(burst + ch) % std::size(specials)];
        }
    }
    return audio;
}

// Meters the case on one path: a core with both observers and a level bank, fed in blocks with
// channels coming and going (null pointers, now and then a null array), the transport stopping
// and starting, a discontinuity, and a snapshot with a level read every few blocks.
Trace meter(const Case& c, simd::Path path) {
    const int frames = static_cast<int>(c.rate * (c.rate <= 48000.0 ? 1.2 : 0.3));
    const test::Audio audio = makeSignal(c, frames);
    Trace trace;
    MeterCore core(c.rate, c.channels);
    LevelBank bank(c.rate, c.channels);
    // The path is chosen before the first block, so the whole run uses it. The caller passes only
    // supported paths; any other would fail here.
    EXPECT_TRUE(core.useSimdPath(path));
    EXPECT_TRUE(bank.useSimdPath(path));
    // The 33-channel case runs without the programme observer, while the clock observer is
    // attached for every channel count.
    if (c.channels <= 32) {
        EXPECT_EQ(core.attachProgrammeObserver(&onHop, &onMapping, &trace), 0);
    }
    EXPECT_TRUE(core.attachClockObserver(&onClock, &trace));

    const bool gaps = c.signal == Signal::noisyWithGaps;
    std::vector<const float*> ptrs(static_cast<std::size_t>(c.channels));
    Snapshot snap;
    LevelRead levels;
    // Reads come about every 20 ms: 48,000 / 50 = 960 samples, or 2 blocks of 480. Blocks of 4,096
    // can make the quotient 0, and the minimum of 1 keeps the modulo below valid.
    const int blocksPerRead = std::max(1, static_cast<int>(c.rate / 50) / c.block);
    int blockIndex = 0;
    for (int done = 0; done < frames; done += c.block, ++blockIndex) {
        const int n = std::min(c.block, frames - done);
        for (int ch = 0; ch < c.channels; ++ch) {
            // Channels 1, 5, 9 and so on are absent throughout. The others drop out for three
            // blocks in every fifteen: channel 0 in blocks 0 to 2, then 15 to 17.
            const bool absent = gaps && (ch % 4 == 1 || (ch + blockIndex / 3) % 5 == 0);
            ptrs[static_cast<std::size_t>(ch)] =
                absent ? nullptr : audio.ch[static_cast<std::size_t>(ch)].data() + done;
        }
        const bool nullArray = gaps && blockIndex % 17 == 16;
        core.running = !(gaps && done > frames / 3 && done < frames / 2);
        // Done for every kind of signal, unlike the missing pointers and the stopped transport,
        // which need gaps.
        if (blockIndex % 23 == 11) core.truePeakHoldoff = 12;
        core.process(nullArray ? nullptr : ptrs.data(), n);
        bank.process(nullArray ? nullptr : ptrs.data(), n);
        if (blockIndex % blocksPerRead == 0) {
            core.snapshot(snap);
            bank.read(levels);
            putSnapshot(trace, snap);
            putLevels(trace, levels);
        }
    }
    // The last block need not have been followed by a read, so the final state is always recorded
    // here.
    core.snapshot(snap);
    bank.read(levels);
    putSnapshot(trace, snap);
    putLevels(trace, levels);
    trace.put(core.integrated(), core.integratedGate(-8.0), core.loudnessRange().lra);
    return trace;
}

std::vector<Case> cases() {
    static const double rates[] = {8000.0, 44100.0, 48000.0, 96000.0, 192000.0, 384000.0};
    static const int blocks[] = {480, 7, 4096, 1};
    std::vector<Case> table;
    // Every channel count, so that every split into lane groups and a scalar rest occurs.
    for (int ch = 1; ch <= 33; ++ch) {
        // Blocks of one sample fall to channel counts 3, 7, 11 and so on, and these run at 8,000
        // Hz, the lowest rate, which keeps the number of process calls down.
        const int block = blocks[ch % 4];
        const double rate = block == 1 ? rates[0] : rates[ch % 6];
        table.push_back({ch, rate, block, Signal::noisyWithGaps});
    }
    for (const int ch : {1, 2, 5, 8, 12}) {
        table.push_back({ch, rates[ch % 6], 480, Signal::silence});
        // The shift by three gives the square a different rate from the silence with the same
        // channel count.
        table.push_back({ch, rates[(ch + 3) % 6], 4096, Signal::square});
    }
    return table;
}

TEST(KernelPathParity, EveryPathHandsOutTheScalarPathsBytes) {
    std::vector<simd::Path> vectorPaths;
    for (const simd::Path p : simd::kAllPaths) {
        if (p != simd::Path::scalar && simd::pathSupported(p)) vectorPaths.push_back(p);
    }
    if (vectorPaths.empty()) GTEST_SKIP() << "this build or machine runs the scalar path only";
    for (const Case& c : cases()) {
        const Trace reference = meter(c, simd::Path::scalar);
        for (const simd::Path p : vectorPaths) {
            const Trace other = meter(c, p);
            // The sizes must match before the bytes are compared, since memcmp reads
            // reference.bytes.size() bytes from both traces. ASSERT ends the test here if they do
            // not.
            ASSERT_EQ(other.bytes.size(), reference.bytes.size()) << simd::pathName(p) << ": " << describe(c);
            EXPECT_EQ(std::memcmp(other.bytes.data(), reference.bytes.data(), reference.bytes.size()), 0)
                << simd::pathName(p) << ": " << describe(c);
        }
    }
}

#if KIRVO_SIMD_KERNELS
TEST(KernelPathParity, TheSse4FusedStepRoundsOnceAsStdFmaDoes) {
    if (!simd::pathSupported(simd::Path::sse4)) GTEST_SKIP() << "this machine runs no sse4 path";
    // a·b lands exactly halfway between two floats; a tiny c decides the rounding, which a sum
    // rounded first to double and then to float gets wrong.
    const float a = 1.0f + 0x1p-12f;
    // a * a is 1 + 2^-11 + 2^-24, and floats just above 1 are 2^-23 apart, hence the tie. A double
    // cannot hold the added 2^-80 or 2^-60, so rounding twice would settle on the even neighbour,
    // 1 + 2^-11, where a positive c requires the upper one.
    for (const float c : {0x1p-80f, -0x1p-80f, 0x1p-60f, 0.0f, -0.0f}) {
        EXPECT_EQ(std::bit_cast<std::uint32_t>(fusedMultiplyAddSse4(a, a, c)),
                  std::bit_cast<std::uint32_t>(std::fma(a, a, c)))
            << c;
    }
    test::Noise noise(17);
    for (int i = 0; i < 200000; ++i) {
        const auto a1 = static_cast<float>(noise.next()), b1 = static_cast<float>(noise.next() * 1e3);
        // ldexp spreads c over many powers of two, so its bits overlap the product's by varying
        // amounts. The order of the two draws is left to the compiler, but both functions receive
        // the same c1.
        const auto c1 = static_cast<float>(noise.next() * std::ldexp(1.0, static_cast<int>(noise.next() * 40)));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fusedMultiplyAddSse4(a1, b1, c1)),
                  std::bit_cast<std::uint32_t>(std::fma(a1, b1, c1)))
            << a1 << " " << b1 << " " << c1;
    }
}
#endif

TEST(KernelPathParity, PathNamesReadBackAndTheScalarPathIsAlwaysThere) {
    // parsePath has to recognise exactly the names that pathName gives; an unknown name such as
    // avx3 yields an empty optional.
    for (const simd::Path p : simd::kAllPaths) EXPECT_EQ(simd::parsePath(simd::pathName(p)), p);
    EXPECT_FALSE(simd::parsePath("avx3").has_value());
    EXPECT_TRUE(simd::pathSupported(simd::Path::scalar));
    EXPECT_TRUE(simd::pathSupported(simd::startupPath()));
}

} // namespace
} // namespace kirvo
