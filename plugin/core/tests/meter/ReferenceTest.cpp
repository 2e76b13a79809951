// Cross-checks the meter core against libebur128, an independent implementation of the same
// loudness standard, over the supported range of sample rates and layouts.

#include <gtest/gtest.h>

#if __has_include(<ebur128.h>)

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "MeterTestSupport.h"
#include "meter/MeterCore.h"

namespace kirvo {
namespace {

using test::Audio;

// ebur128_destroy takes a pointer to the handle and nulls it, so the by-value parameter supplies
// an address to pass. unique_ptr skips the deleter when it holds null.
struct EbuDeleter {
    void operator()(ebur128_state* st) const { ebur128_destroy(&st); }
};
using EbuState = std::unique_ptr<ebur128_state, EbuDeleter>;

// The libebur128 channel map of each default speaker layout.
std::vector<int> ebuMap(int channels) {
    switch (channels) {
        case 1: return {EBUR128_Mp000};
        case 2: return {EBUR128_Mp030, EBUR128_Mm030};
        // The fourth channel, the LFE, is marked unused, so the library leaves it out of the
        // loudness sum just as a weight of 0 does.
        case 6: return {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_UNUSED, EBUR128_Mp110, EBUR128_Mm110};
        case 12: return {EBUR128_Mp030, EBUR128_Mm030, EBUR128_Mp000, EBUR128_UNUSED, EBUR128_Mp090, EBUR128_Mm090,
                         EBUR128_Mp135, EBUR128_Mm135, EBUR128_Up045, EBUR128_Um045, EBUR128_Up135, EBUR128_Um135};
        // makeEbu indexes the result up to the channel count, so a layout without a case here
        // would read past the end of an empty vector. Add a case before testing another count.
        default: return {};
    }
}

EbuState makeEbu(int channels, double rate, int mode) {
    // The library takes a whole number of hertz, so a fractional rate would be truncated here
    // while the meter core received the exact value.
    EbuState st(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode));
    const auto map = ebuMap(channels);
    // Positions are set before the first frame arrives, because they decide the weight each
    // channel gets in the loudness sum.
    for (int c = 0; c < channels; ++c) ebur128_set_channel(st.get(), static_cast<unsigned>(c), map[c]);
    return st;
}

std::vector<float> interleave(const Audio& a, int begin, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * a.channels());
    // Sample i of channel c lands at i * channels + c: in stereo, frame 3 of the right channel
    // goes to index 7.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < a.channels(); ++c) out[static_cast<std::size_t>(i) * a.channels() + c] = a.ch[c][begin + i];
    return out;
}

// Noise whose level steps every 700 ms differently in each channel, so that loudness moves and
// the range is wide.
Audio steppedNoise(int channels, double rate, double seconds) {
    const int frames = static_cast<int>(seconds * rate);
    Audio a = test::silence(channels, frames);
    test::Noise noise(static_cast<std::uint32_t>(rate) + channels);
    // A step is 33600 frames at 48 kHz, so nine seconds hold twelve full steps and part of a
    // thirteenth.
    const int step = static_cast<int>(0.7 * rate);
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < frames; ++i) {
            const int k = i / step;
            // The remainder runs from 0 to 6, giving levels from -42 to -12 dB in 5 dB steps. As 5
            // and 7 share no factor, a channel visits all seven levels in seven steps. Channel 0
            // starts at -42, -17, -27 dB, while channel 1 starts at -27 dB.
            const double db = -42.0 + 5.0 * ((k * 5 + c * 3) % 7);
            a.ch[c][i] = static_cast<float>(test::dbToLinear(db) * noise.next());
        }
    }
    return a;
}

// Loudness range of short-term values after EBU Tech 3342: absolute gate -70 LUFS, relative
// gate 20 LU below the mean power, 10th to 95th percentile.
double referenceRange(const std::vector<double>& shortTerm) {
    std::vector<double> gated;
    double power = 0.0;
    for (double l : shortTerm) {
        if (l > -70.0) {
            gated.push_back(l);
            // Inverts loudness = -0.691 + 10 log10(power), because the gate needs a mean of powers
            // and not of decibel values.
            power += std::pow(10.0, (l + 0.691) / 10.0);
        }
    }
    if (gated.empty()) return -HUGE_VAL;
    // Values of -20 and -40 LUFS average to about -23 in power, so the threshold is near -43 and
    // both survive.
    const double threshold = 10.0 * std::log10(power / gated.size()) - 0.691 - 20.0;
    std::vector<double> kept;
    for (double l : gated)
        if (l > threshold) kept.push_back(l);
    // Fewer than two values span no range, so the result is minus infinity, as it is when the
    // absolute gate removes everything.
    if (kept.size() < 2) return -HUGE_VAL;
    std::sort(kept.begin(), kept.end());
    const double n = static_cast<double>(kept.size());
    // Rounds to the nearest one-based rank, then steps back to a zero-based index. With 61 values
    // the 10th percentile is rank 7, index 6, and the 95th is rank 58, index 57.
    const auto at = [&](double q) { return kept[static_cast<std::size_t>(std::round(q * (n - 1.0) + 1.0)) - 1]; };
    return at(0.95) - at(0.10);
}

// Holds no state of its own. The parameter is the sample rate, which makes each rate a separate
// test case.
class ReferenceAtRate : public testing::TestWithParam<double> {};

TEST_P(ReferenceAtRate, LoudnessMatchesLibebur128ForEveryLayout) {
    const double rate = GetParam();
    {
        for (int channels : {1, 2, 6, 12}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
            const Audio audio = steppedNoise(channels, rate, 9.0);
            MeterCore core(rate, channels);
            // The range mode is needed for the short-term query below, since it switches on the
            // three-second window. The library's own range function is not called.
            EbuState ebu = makeEbu(channels, rate, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_SAMPLE_PEAK);
            // One hop is 100 ms: 800 frames at 8 kHz, 2205 at 22.05 kHz.
            const int hop = static_cast<int>(std::lround(rate / 10.0));
            std::vector<double> shortTerm;
            Snapshot snap;
            int hops = 0;
            // Both meters get the same hop before they are compared, and an incomplete hop at the
            // end would be left out of both.
            for (int done = 0; done + hop <= audio.frames(); done += hop, ++hops) {
                test::feed(core, audio, done, hop, hop);
                const auto frames = interleave(audio, done, hop);
                ASSERT_EQ(ebur128_add_frames_float(ebu.get(), frames.data(), static_cast<std::size_t>(hop)), 0);
                core.snapshot(snap);
                double m = 0.0, s = 0.0;
                ebur128_loudness_momentary(ebu.get(), &m);
                ebur128_loudness_shortterm(ebu.get(), &s);
                // Comparison starts with the first hop, so the two must also agree while their
                // windows are still partly filled.
                ASSERT_NEAR(snap.m, m, 1e-6) << "hop " << hops;
                ASSERT_NEAR(snap.s, s, 1e-6) << "hop " << hops;
                // The thirtieth hop is the first with a full three seconds behind it. Ninety hops
                // therefore yield 61 values, taken from the library so that the expected range
                // does not depend on the core.
                if (hops + 1 >= 30) shortTerm.push_back(s);
            }
            double integrated = 0.0;
            ebur128_loudness_global(ebu.get(), &integrated);
            EXPECT_NEAR(snap.i, integrated, 0.01);
            EXPECT_NEAR(snap.lra, referenceRange(shortTerm), 0.02);
            for (int c = 0; c < channels; ++c) {
                double peak = 0.0;
                ebur128_sample_peak(ebu.get(), static_cast<unsigned>(c), &peak);
                // Exact equality holds only while the core converts the same linear peak with the
                // same formula. Rewriting that conversion, even in an equivalent form, can break
                // this check in the last bit.
                EXPECT_EQ(snap.peakMax[c], 20.0 * std::log10(peak)) << "channel " << c;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, ReferenceAtRate, testing::Values(8000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0),
                         [](const testing::TestParamInfo<double>& info) {
                             // Test names may hold only letters, digits and underscores. The
                             // integer cast avoids the decimal point that to_string would write
                             // for a double.
                             return std::to_string(static_cast<int>(info.param)) + "Hz";
                         });

TEST(Reference, TruePeakAgreesWithLibebur128ForTones) {
    for (double rate : {44100.0, 48000.0}) {
        // The last tone, 19845 Hz or 21600 Hz, sits just below half the sample rate, where the
        // peaks between samples are hardest to reconstruct.
        for (double hz : {997.0, 4000.0, 9000.0, 14000.0, 17000.0, 0.45 * rate}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, tone " << hz);
            Audio a = test::silence(2, 0);
            test::appendSine(a.ch[0], rate, hz, 0.5, static_cast<int>(rate / 2), 0.3);
            test::appendSine(a.ch[1], rate, hz, 0.8, static_cast<int>(rate / 2), 1.1);
            // A 20 ms fade-in keeps the onset transient out of the comparison.
            const int fade = static_cast<int>(rate / 50);
            // The gain is a raised cosine: 0 at the first frame, one half midway, and close to 1
            // at the end of the fade.
            for (auto& ch : a.ch)
                for (int i = 0; i < fade; ++i)
                    ch[i] *= static_cast<float>(0.5 - 0.5 * std::cos(test::kPi * i / fade));
            MeterCore core(rate, 2);
            test::feedAll(core, a, 1024);
            Snapshot snap;
            core.snapshot(snap);
            EbuState ebu = makeEbu(2, rate, EBUR128_MODE_TRUE_PEAK);
            const auto frames = interleave(a, 0, a.frames());
            ebur128_add_frames_float(ebu.get(), frames.data(), static_cast<std::size_t>(a.frames()));
            for (int c = 0; c < 2; ++c) {
                double tp = 0.0;
                ebur128_true_peak(ebu.get(), static_cast<unsigned>(c), &tp);
                // The two interpolate between samples with their own filters, so they agree only
                // within a tolerance.
                EXPECT_NEAR(snap.tpMax[c], 20.0 * std::log10(tp), 0.25) << "channel " << c;
                // This bound needs no reference: a true peak must never read below the highest
                // sample.
                EXPECT_GE(snap.tpMax[c], snap.peakMax[c]) << "channel " << c;
            }
        }
    }
}

}  // namespace
}  // namespace kirvo

#endif
