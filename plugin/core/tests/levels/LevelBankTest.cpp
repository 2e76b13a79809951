/*
 * Checks LevelBank's meters against figures worked out independently: known tone levels, ballistic
 * times, direct sums over a window and closed-form filter steps. The usual path is to build a
 * bank, configure it, push samples through process and then look at it in one of two ways. read
 * fills a LevelRead with what happened since the previous read and starts a new interval, while
 * value and linear give a meter's present state in dB or as a plain ratio. Many tests therefore
 * depend on where their reads fall, and an added read would change what the next one reports.
 */
#include "levels/LevelBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "tests/support/AllocationCounter.h"

namespace kirvo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kNegInf = -std::numeric_limits<double>::infinity();

// Makes numSamples of a sine. firstIndex shifts the start, so a tone can be interrupted and taken
// up again later without a jump in phase.
std::vector<float> sine(double sampleRate, double hz, double amplitude, long numSamples, long firstIndex = 0) {
    std::vector<float> x(static_cast<std::size_t>(numSamples));
    for (long i = 0; i < numSamples; ++i) {
        x[static_cast<std::size_t>(i)] =
            static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i + firstIndex) / sampleRate));
    }
    return x;
}

// Pushes one signal through in pieces, the last one shorter if the length is no multiple of chunk.
// It passes a single channel pointer, so the bank must have exactly one channel; a wider bank
// would look for pointers behind p.
void feed(LevelBank& bank, const std::vector<float>& mono, int chunk = 512) {
    for (std::size_t at = 0; at < mono.size(); at += static_cast<std::size_t>(chunk)) {
        const float* p = mono.data() + at;
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(chunk), mono.size() - at));
        bank.process(&p, n);
    }
}

void feedSilence(LevelBank& bank, long numSamples) {
    const std::vector<float> zeros(static_cast<std::size_t>(numSamples), 0.0f);
    feed(bank, zeros);
}

// Rounds to the nearest sample instead of cutting off, so that 1.5 ms at 48 kHz is 72 samples even
// if the product lands just below it.
long samplesOf(double seconds, double sampleRate) {
    return std::lround(seconds * sampleRate);
}

TEST(LevelBank, SteadyFullScaleSineReadsItsCalibratedLevelOnEveryMeter) {
    struct Case {
        double sampleRate;
        bool aes17;
    };
    const Case cases[] = {{48000.0, false}, {48000.0, true}, {44100.0, false}, {96000.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, aes17 " << c.aes17);
        LevelBank bank(c.sampleRate, 1);
        LevelBank::Options options;
        options.aes17 = c.aes17;
        bank.configure(options);
        // Settle (VU overshoot, windows filling), then read a steady stretch only.
        const auto tone = sine(c.sampleRate, 1000.0, 1.0, samplesOf(3.0, c.sampleRate));
        feed(bank, std::vector<float>(tone.begin(), tone.begin() + samplesOf(2.0, c.sampleRate)));
        LevelRead r;
        // This read is thrown away. It ends the interval that holds the overshoot, so the maxima
        // of the next read come from the third second alone.
        bank.read(r);
        feed(bank, std::vector<float>(tone.begin() + samplesOf(2.0, c.sampleRate), tone.end()));
        bank.read(r);

        EXPECT_EQ(r.samples, samplesOf(1.0, c.sampleRate));
        EXPECT_EQ(r.sampleRate, c.sampleRate);
        EXPECT_EQ(r.aes17, c.aes17);
        ASSERT_EQ(r.peak.size(), 1u);
        // A full-scale sine has an RMS of 1/sqrt(2), which is -3.0103 dB. The aes17 option raises
        // the RMS reading by that amount, so the same tone then reads 0.
        const double expectedRms = c.aes17 ? 0.0 : -3.0103;
        EXPECT_NEAR(r.peak[0], 0.0, 0.05);
        EXPECT_NEAR(r.rms[0], expectedRms, 0.05);
        EXPECT_NEAR(r.vu[0], 0.0, 0.05);
        EXPECT_NEAR(r.ppm1[0], 0.0, 0.05);
        EXPECT_NEAR(r.ppm2[0], 0.0, 0.05);
        // The K meter reads 0 with aes17 on or off, so its calibration does not depend on that
        // option.
        EXPECT_NEAR(r.kRms[0], 0.0, 0.05);
        EXPECT_NEAR(r.kPeak[0], 0.0, 0.05);
        EXPECT_NEAR(r.crest[0], 3.0103, 0.05); // never raised by aes17
        EXPECT_NEAR(bank.value("rms", 0), expectedRms, 0.05);
        EXPECT_NEAR(bank.value("kRms", 0), 0.0, 0.05);
    }
}

TEST(LevelBank, WindowLengthsFollowTheClampedOptions) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double rmsMs, kMs;
        int rmsSamples, kSamples;
    };
    const Case cases[] = {
        {300.0, 600.0, 14400, 28800}, // defaults
        {nan, inf, 14400, 14400},     // not finite: 300 ms, for the K window too
        {0.2, -5.0, 48, 48},          // below 1 ms
        {5000.0, 3000.0, 144000, 144000},
        {10.01, 1.0, 480, 48}, // rounded to the nearest sample
    };
    LevelBank bank(48000.0, 2);
    // At 48 kHz a block is 1 ms long, 48 samples, and the default window of 300 ms takes 300 of
    // them.
    EXPECT_EQ(bank.blockSamples(), 48);
    EXPECT_EQ(bank.numBlocks(), 300);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rmsMs << " / " << c.kMs << " ms");
        bank.configure(LevelBank::Options{c.rmsMs, false, c.kMs});
        LevelRead r;
        bank.read(r);
        EXPECT_EQ(r.rmsWindowSamples, c.rmsSamples);
        EXPECT_EQ(r.kWindowSamples, c.kSamples);
        // The block count follows the RMS window alone and is rounded up to whole blocks: 480
        // samples give (480 + 47) / 48 = 10, although the K window in that case is just 48
        // samples.
        EXPECT_EQ(bank.numBlocks(), (c.rmsSamples + 47) / 48);
    }
}

// Fall rates of the meters, and the integration-time figures of the two PPM types: a 5 kHz
// tone burst of the given length reads this far below the steady tone.
TEST(LevelBank, MeterBallisticsMatchTheirTypes) {
    const double fs = 48000.0;
    struct Fall {
        const char* meter;
        double seconds;
        double dropDb;
    };
    // Each row is a fall rate written as a drop over a time: 20 dB in 1.7 s is about 11.8 dB per
    // second, 24 dB in 2.8 s about 8.6, and 26 dB in 3 s about 8.7.
    const Fall falls[] = {{"ppm1", 1.7, 20.0}, {"ppm2", 2.8, 24.0}, {"kPeak", 3.0, 26.0}};
    for (const Fall& f : falls) {
        SCOPED_TRACE(f.meter);
        LevelBank bank(fs, 1);
        feed(bank, sine(fs, 1000.0, 1.0, samplesOf(1.0, fs)));
        // The present value is needed on both sides of the silence; a read would give the maximum
        // of the interval and hide the fall.
        const double steady = bank.value(f.meter, 0);
        feedSilence(bank, samplesOf(f.seconds, fs));
        EXPECT_NEAR(bank.value(f.meter, 0) - steady, -f.dropDb, 0.05);
    }

    struct Burst {
        const char* meter;
        double ms;
        double readingDb;
        double toleranceDb;
    };
    const Burst bursts[] = {
        {"ppm1", 10.0, -1.0, 0.5}, {"ppm1", 5.0, -2.0, 0.75}, {"ppm1", 3.0, -4.0, 1.0},
        {"ppm2", 10.0, -2.5, 0.5}, {"ppm2", 5.0, -4.0, 0.75}, {"ppm2", 1.5, -9.0, 1.0},
    };
    for (const Burst& b : bursts) {
        SCOPED_TRACE(testing::Message() << b.meter << " " << b.ms << " ms");
        LevelBank bank(fs, 1);
        feed(bank, sine(fs, 5000.0, 1.0, samplesOf(b.ms / 1000.0, fs)));
        // The silence does not spoil the result, because read reports the highest point the meter
        // reached since the bank was made, not where it has fallen to by now.
        feedSilence(bank, samplesOf(0.5, fs));
        LevelRead r;
        bank.read(r);
        const double reading = std::string(b.meter) == "ppm1" ? r.ppm1[0] : r.ppm2[0];
        EXPECT_NEAR(reading, b.readingDb, b.toleranceDb);
    }
}

TEST(LevelBank, VuNeedleReaches99PercentIn300MsWithItsOvershoot) {
    // An overshoot of 1.25 percent fixes the damping: with L = ln(0.0125) = -4.382 it is -L /
    // sqrt(pi^2 + L^2), about 0.8127. The natural frequency then follows from the demand that the
    // step response be at 0.99 after 300 ms.
    const LevelBank::VuDesign d = LevelBank::vuDesign(300.0, 1.25);
    EXPECT_NEAR(d.damping, 0.8127169864286775, 1e-15);
    EXPECT_NEAR(LevelBank::stepResponse(d.naturalAngular * 0.3, d.damping), 0.99, 1e-9);
    // Without overshoot the needle is critically damped. Its step response is then 1 - (1 + x) *
    // exp(-x), which for x = 2 gives the 3 in the next check.
    EXPECT_EQ(LevelBank::vuDesign(300.0, 0.0).damping, 1.0);
    EXPECT_NEAR(LevelBank::stepResponse(2.0, 1.0), 1.0 - 3.0 * std::exp(-2.0), 1e-15);

    const double fs = 48000.0;
    LevelBank bank(fs, 1);
    const auto tone = sine(fs, 1000.0, 1.0, samplesOf(1.0, fs));
    long reached = -1;
    double largest = 0.0;
    for (std::size_t i = 0; i < tone.size(); ++i) {
        const float* p = &tone[i];
        // One sample per call, so that the crossing of 0.99 is located to the exact sample and no
        // peak between two looks is missed.
        bank.process(&p, 1);
        const double v = bank.linear("vu", 0);
        // Keeps the first crossing; the needle stays above 0.99 for many samples afterwards, and
        // later ones must not overwrite it.
        if (reached < 0 && v >= 0.99) reached = static_cast<long>(i);
        largest = std::max(largest, v);
    }
    EXPECT_NEAR(static_cast<double>(reached) / fs, 0.300, 0.002);
    // The steady reading of this tone is 1.0, so an overshoot of 1.25 percent peaks at 1.0125.
    EXPECT_NEAR(largest, 1.0125, 0.0005);
}

TEST(LevelBank, ReadShowsTheBurstThenTheDecayingMeters) {
    const double fs = 48000.0;
    LevelBank bank(fs, 2);
    const auto burst = sine(fs, 1000.0, 0.5, samplesOf(0.2, fs));
    const std::vector<float> silence(static_cast<std::size_t>(samplesOf(0.3, fs)), 0.0f);
    const float* both[2] = {burst.data(), burst.data()};
    bank.process(both, static_cast<int>(burst.size()));
    both[0] = both[1] = silence.data();
    bank.process(both, static_cast<int>(silence.size()));

    LevelRead first;
    bank.read(first);
    EXPECT_EQ(first.samples, samplesOf(0.5, fs));
    EXPECT_NEAR(first.peak[1], 20.0 * std::log10(0.5), 0.01);
    EXPECT_NEAR(first.ppm1[1], 20.0 * std::log10(0.5), 0.1);

    // The maxima restart at the current readings, so the next read shows where they stood.
    const double ppm1AtRead = bank.value("ppm1", 0);
    const double vuAtRead = bank.value("vu", 0);
    bank.process(both, 480);
    LevelRead second;
    bank.read(second);
    EXPECT_EQ(second.samples, 480);
    // The sample peak has no decay: it starts again from nothing at each read, and 480 samples of
    // silence leave it at minus infinity.
    EXPECT_EQ(second.peak[0], kNegInf);
    for (const auto* meter : {&second.ppm1, &second.ppm2, &second.vu, &second.kPeak}) {
        EXPECT_TRUE(std::isfinite((*meter)[0]));
    }
    EXPECT_LT(second.ppm1[0], first.ppm1[0]);
    EXPECT_LT(second.ppm2[0], first.ppm2[0]);
    EXPECT_LT(second.vu[0], first.vu[0]);
    EXPECT_EQ(second.rms[0], kNegInf); // the 300 ms window holds only silence by now
    // In silence these meters can but fall, so the maximum of the second interval is its starting
    // point, the value taken right after the first read.
    EXPECT_NEAR(second.ppm1[0], ppm1AtRead, 1e-9);
    EXPECT_NEAR(second.vu[0], vuAtRead, 1e-9);

    bank.reset();
    LevelRead cleared;
    bank.read(cleared);
    EXPECT_EQ(cleared.samples, 0);
    EXPECT_EQ(cleared.ppm1[0], kNegInf);
    EXPECT_EQ(cleared.rms[0], kNegInf);
    EXPECT_EQ(cleared.crest[0], kNegInf);
    // The window peak is a plain ratio and not dB, so cleared means 0 here and not minus infinity.
    EXPECT_EQ(bank.windowPeak(0), 0.0);
}

// The incremental window sums against a direct sum of the last window of squares, over many
// windows of noise fed in ragged chunks; neither the chunking nor the channel a signal runs in
// may change any reading (the ring positions are shared by all channels).
TEST(LevelBank, SlidingWindowsMatchADirectSumWhateverTheChunking) {
    const double fs = 48000.0;
    const int numSamples = 200000;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> x(numSamples);
    // The distance of v from the start of x is its index. The noise grows from a tenth to full
    // amplitude, so a window that kept old squares or sat in the wrong place would give a
    // different mean.
    for (float& v : x) v = noise(rng) * (0.1f + 0.9f * static_cast<float>(&v - x.data()) / numSamples);

    LevelBank whole(fs, 1);
    LevelBank ragged(fs, 3);
    const LevelBank::Options options{10.0, false, 25.0}; // windows of 480 and 1,200 samples
    whole.configure(options);
    ragged.configure(options);
    const float* p = x.data();
    whole.process(&p, numSamples);
    std::uniform_int_distribution<int> chunk(1, 700);
    for (int at = 0; at < numSamples;) {
        const int n = std::min(chunk(rng), numSamples - at);
        // Channel 0 has no data while the other two carry the same signal, which shows that a
        // missing channel does not disturb the shared ring positions.
        const float* q[3] = {nullptr, x.data() + at, x.data() + at};
        ragged.process(q, n);
        at += n;
    }

    auto directMeanSquare = [&](int window) {
        double sum = 0.0;
        // The product is rounded to float before it is widened, so the reference sum carries that
        // rounding too.
        for (int i = numSamples - window; i < numSamples; ++i) sum += static_cast<double>(x[i] * x[i]);
        return sum / window;
    };
    for (int c : {1, 2}) {
        EXPECT_NEAR(ragged.linear("rms", c), std::sqrt(directMeanSquare(480)), 1e-9);
        EXPECT_NEAR(ragged.linear("kRms", c), std::sqrt(directMeanSquare(1200)), 1e-9);
    }

    LevelRead a, b;
    whole.read(a);
    ragged.read(b);
    EXPECT_EQ(a.samples, b.samples);
    for (std::size_t c : {1u, 2u}) {
        SCOPED_TRACE(c);
        // Exact equality is meant in this group: process must do the same arithmetic in the same
        // order however the samples are cut up, down to the last bit.
        EXPECT_EQ(a.peak[0], b.peak[c]);
        EXPECT_EQ(a.rms[0], b.rms[c]);
        EXPECT_EQ(a.vu[0], b.vu[c]);
        EXPECT_EQ(a.ppm1[0], b.ppm1[c]);
        EXPECT_EQ(a.ppm2[0], b.ppm2[c]);
        EXPECT_EQ(a.kRms[0], b.kRms[c]);
        EXPECT_EQ(a.kPeak[0], b.kPeak[c]);
        EXPECT_EQ(a.crest[0], b.crest[c]);
    }
}

TEST(LevelBank, MissingChannelsReadAsSilenceAndUnknownQueriesGiveNaN) {
    const double fs = 48000.0;
    LevelBank bank(fs, 3);
    const auto tone = sine(fs, 1000.0, 1.0, 4800);
    const float* channels[3] = {nullptr, tone.data(), nullptr};
    bank.process(channels, 4800);
    // Such a call still moves time on: its 480 samples count towards the 5280 below.
    bank.process(nullptr, 480); // no channel array at all: silence everywhere
    LevelRead r;
    bank.read(r);
    ASSERT_EQ(r.peak.size(), 3u);
    EXPECT_EQ(r.samples, 5280);
    EXPECT_EQ(r.peak[0], kNegInf);
    EXPECT_EQ(r.ppm1[2], kNegInf);
    EXPECT_NEAR(r.peak[1], 0.0, 0.01);

    EXPECT_TRUE(std::isnan(bank.linear("peak", 1))); // the sample peak has no current value
    EXPECT_TRUE(std::isnan(bank.linear(nullptr, 1)));
    EXPECT_TRUE(std::isnan(bank.value("crest", 1)));
    // Valid channels are 0 to 2 here, so 3 and -1 lie just outside on either side.
    EXPECT_TRUE(std::isnan(bank.linear("rms", 3)));
    EXPECT_TRUE(std::isnan(bank.value("rms", -1)));
    EXPECT_EQ(bank.value("rms", 0), kNegInf); // silence, not an unknown meter
    // For a channel that does not exist the window peak gives 0, unlike value and linear, which
    // give NaN.
    EXPECT_EQ(bank.windowPeak(3), 0.0);

    // A bank asked for no channels has one. Reading it into the record used above also shows that
    // read shrinks the record from three entries to one.
    LevelBank none(fs, 0);
    EXPECT_EQ(none.numChannels(), 1);
    none.read(r);
    EXPECT_EQ(r.peak.size(), 1u);
}

TEST(LevelBank, NonFiniteSampleDoesNotStickInTheMeters) {
    const double fs = 48000.0;
    const auto before = sine(fs, 1000.0, 0.5, samplesOf(1.0, fs));
    // Starts one sample late, at index 48001, because the bad sample takes the place of index
    // 48000; the tone goes on in phase behind it.
    const auto after = sine(fs, 1000.0, 0.5, samplesOf(1.0, fs), samplesOf(1.0, fs) + 1);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const float sample : bad) {
        // The twin gets a zero where the other bank gets the bad sample, so any lasting difference
        // between the two comes from that one sample.
        LevelBank bank(fs, 1), clean(fs, 1);
        feed(bank, before);
        feed(clean, before);
        const float* p = &sample;
        bank.process(&p, 1);
        const float zero = 0.0f;
        p = &zero;
        clean.process(&p, 1);
        feed(bank, after);
        feed(clean, after);
        LevelRead got, want;
        bank.read(got);
        clean.read(want);
        feed(bank, after); // the next read no longer holds the bad sample
        feed(clean, after);
        bank.read(got);
        clean.read(want);
        EXPECT_NEAR(got.vu[0], want.vu[0], 1e-3) << sample; // the needle restarted from rest
        EXPECT_NEAR(got.ppm1[0], want.ppm1[0], 1e-6) << sample;
        EXPECT_NEAR(got.ppm2[0], want.ppm2[0], 1e-6) << sample;
        EXPECT_NEAR(got.kPeak[0], want.kPeak[0], 1e-6) << sample;
        EXPECT_NEAR(got.rms[0], want.rms[0], 1e-6) << sample;
    }
}

TEST(LevelBank, ProcessResetAndReadIntoASizedRecordAllocateNothing) {
    const double fs = 48000.0;
    LevelBank bank(fs, 2);
    const auto tone = sine(fs, 997.0, 0.8, 4096);
    const float* channels[2] = {tone.data(), nullptr};
    LevelRead r;
    bank.read(r); // sizes the record

    // Counting begins here, so the tone, the bank and the first read have to come before it; a
    // vector built inside the scope would be counted too.
    const test::AllocationScope scope;
    for (int block = 0; block < 50; ++block) bank.process(channels, 4096);
    bank.read(r);
    bank.reset();
    bank.process(channels, 64);
    bank.read(r);
    EXPECT_EQ(scope.count(), 0);
}

} // namespace
} // namespace kirvo

namespace kirvo {
namespace {

// PPM type I: a 1.25 ms attack stage mixed 0.94 with a 14 ms one, falling 20 dB in 1.7 s. The first
// samples of a step follow those constants exactly, whatever the calibration gain.
TEST(LevelBank, PpmTypeOneAttacksWithItsTwoTimeConstants) {
    for (const double fs : {44100.0, 48000.0}) {
        LevelBank bank(fs, 1);
        const auto& k = bank.ppm1Coefficients();
        // The step for a time constant T is 1 - exp(-1 / (T * fs)): 1.25 ms at 48 kHz is 60
        // samples, which gives about 0.0165 per sample.
        EXPECT_DOUBLE_EQ(k.attackA, 1.0 - std::exp(-1.0 / (0.00125 * fs))) << fs;
        EXPECT_DOUBLE_EQ(k.attackB, 1.0 - std::exp(-1.0 / (0.014 * fs))) << fs;
        EXPECT_EQ(k.mix, 0.94) << fs;
        // The fall in dB per second is shared out over the samples of a second; multiplied up over
        // 1.7 s it comes to a factor of 0.1, or 20 dB.
        EXPECT_DOUBLE_EQ(k.fallMultiplier, std::pow(10.0, -(20.0 / 1.7) / (20.0 * fs))) << fs;
        double a = 0.0, b = 0.0;
        const std::vector<float> step(4, 0.5f);
        for (int n = 1; n <= 4; ++n) {
            feed(bank, std::vector<float>(step.begin(), step.begin() + 1));
            // Each stage first falls and then rises towards the input from the lowered value.
            // Swapping the two steps would give other numbers from the second sample on. The input
            // of 0.5 stays above both stages here, so the rise applies each time.
            a *= k.fallMultiplier;
            a += (0.5 - a) * k.attackA;
            b *= k.fallMultiplier;
            b += (0.5 - b) * k.attackB;
            EXPECT_DOUBLE_EQ(bank.linear("ppm1", 0), (0.94 * a + 0.06 * b) * k.calibrationGain)
                << fs << " sample " << n;
        }
    }
}

// The crest factor takes the peak of the RMS window (its completed 1 ms blocks and the block in
// progress), not the largest peak since the previous read.
TEST(LevelBank, CrestTakesThePeakOfTheRmsWindow) {
    const double fs = 48000.0;
    const struct {
        const char* name;
        long burstAtMs;   // a 1 ms full-scale burst this long before the read (-1: none)
        long tailSamples; // then this many samples of a partial block at full scale
        double windowPeak;
    } cases[] = {
        {"burst inside the window", 100, 0, 1.0},
        {"burst left the window", 400, 0, 0.1},
        {"peak in the block in progress", -1, 10, 1.0},
        {"steady sine", -1, 0, 0.1},
    };
    for (const auto& c : cases) {
        LevelBank bank(fs, 1);
        feed(bank, sine(fs, 1000.0, 0.1, samplesOf(0.5, fs)));
        if (c.burstAtMs >= 0) {
            feed(bank, std::vector<float>(48, 1.0f));
            // Takes the tone up again behind the burst. For 100 ms it feeds 4800 - 48 samples, so
            // the burst begins exactly 100 ms before the read; for 400 ms it has left the 300 ms
            // window.
            feed(bank, sine(fs, 1000.0, 0.1, samplesOf(c.burstAtMs / 1000.0, fs) - 48, samplesOf(0.5, fs) + 48));
        }
        if (c.tailSamples > 0) feed(bank, std::vector<float>(static_cast<std::size_t>(c.tailSamples), 1.0f));
        LevelRead r;
        bank.read(r);
        EXPECT_NEAR(bank.windowPeak(0), c.windowPeak, 1e-3) << c.name;
        // The crest is checked against the bank's own peak and RMS, so this line tests how the two
        // are combined and the line above tests the peak itself.
        EXPECT_NEAR(r.crest[0], 20.0 * std::log10(bank.windowPeak(0) / bank.linear("rms", 0)), 1e-9) << c.name;
    }
}

// Whichever completed block of the window holds the loudest sample, the window peak finds it:
// window lengths of 1 to 300 blocks, so every slot of the ring is reached.
TEST(LevelBank, WindowPeakFindsTheLoudBlockInEverySlotOfTheRing) {
    const double fs = 48000.0;
    for (const double windowMs : {1.0, 5.0, 13.0, 300.0}) {
        LevelBank bank(fs, 1);
        bank.configure({windowMs, false, 600.0});
        const int blockLen = bank.blockSamples();
        for (int loud = 0; loud < bank.numBlocks(); ++loud) {
            // Clears the loud block of the previous round, which would otherwise still be in the
            // window and could hide a slot that is never looked at.
            bank.reset();
            // Exactly as many blocks as the window holds, so none is in progress and none has
            // dropped out when the peak is asked for.
            for (int b = 0; b < bank.numBlocks(); ++b) {
                feed(bank, std::vector<float>(static_cast<std::size_t>(blockLen), b == loud ? 0.5f : 0.25f));
            }
            // Both 0.5 and 0.25 are exact in float and double, so the comparison needs no
            // tolerance.
            ASSERT_EQ(bank.windowPeak(0), 0.5) << windowMs << " ms, block " << loud;
        }
    }
}

} // namespace
} // namespace kirvo
