// MeterCore against the plain model of PlainMeterModel.h, bit for bit, on seeded random input:
// every snapshot field and every observer record, across rates, layouts, block sizes, stops,
// resets and reconfigurations.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "PlainMeterModel.h"
#include "meter/MeterCore.h"

namespace kirvo {
namespace {

using test::PlainMeterModel;

// Names the first field whose bits differ, or gives an empty text.
class Diff {
public:
    void num(const char* name, double got, double want) {
        if (text_.empty() && std::bit_cast<std::uint64_t>(got) != std::bit_cast<std::uint64_t>(want)) {
            std::ostringstream o;
            o.precision(17);
            o << name << ": core " << got << ", model " << want;
            text_ = o.str();
        }
    }
    void integer(const char* name, long double got, long double want) {
        if (text_.empty() && got != want) {
            std::ostringstream o;
            o << name << ": core " << static_cast<double>(got) << ", model " << static_cast<double>(want);
            text_ = o.str();
        }
    }
    void vec(const char* name, const std::vector<double>& got, const std::vector<double>& want) {
        integer(name, got.size(), want.size());
        for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) num(name, got[i], want[i]);
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string compare(const Snapshot& g, const Snapshot& w) {
    Diff d;
    d.integer("samples", g.samples, w.samples);
    d.integer("since", g.since, w.since);
    d.integer("running", g.running, w.running);
    d.num("seconds", g.seconds, w.seconds);
    d.num("m", g.m, w.m);
    d.num("s", g.s, w.s);
    d.num("i", g.i, w.i);
    d.num("iG8", g.iG8, w.iG8);
    d.num("mMax", g.mMax, w.mMax);
    d.num("sMax", g.sMax, w.sMax);
    d.num("mMaxInterval", g.mMaxInterval, w.mMaxInterval);
    d.num("sMaxInterval", g.sMaxInterval, w.sMaxInterval);
    d.num("lra", g.lra, w.lra);
    d.num("lraLow", g.lraLow, w.lraLow);
    d.num("lraHigh", g.lraHigh, w.lraHigh);
    d.num("leq", g.leq, w.leq);
    d.num("tpMaxDb", g.tpMaxDb, w.tpMaxDb);
    d.integer("plainRms.epoch", g.plainRms.epoch, w.plainRms.epoch);
    d.integer("plainRms.captureEnd", g.plainRms.captureEnd, w.plainRms.captureEnd);
    d.num("plainRms.db", g.plainRms.db, w.plainRms.db);
    d.integer("plainRms.recorded", g.plainRms.recorded, w.plainRms.recorded);
    d.vec("tpMax", g.tpMax, w.tpMax);
    d.vec("peakMax", g.peakMax, w.peakMax);
    d.vec("peak", g.peak, w.peak);
    d.vec("tp", g.tp, w.tp);
    d.vec("rms", g.rms, w.rms);
    d.vec("loudK", g.loudK, w.loudK);
    d.num("corr", g.corr, w.corr);
    d.num("msL", g.msL, w.msL);
    d.num("msR", g.msR, w.msR);
    d.num("xy", g.xy, w.xy);
    return d.text();
}

std::string compare(const ProgrammeHopEvent& g, const ProgrammeHopEvent& w) {
    Diff d;
    d.integer("epoch", g.epoch, w.epoch);
    d.integer("sequence", g.sequence, w.sequence);
    d.integer("captureBegin", g.captureBegin, w.captureBegin);
    d.integer("captureEnd", g.captureEnd, w.captureEnd);
    d.integer("programmeBegin", g.programmeBegin, w.programmeBegin);
    d.integer("programmeEnd", g.programmeEnd, w.programmeEnd);
    d.integer("channels", g.channels, w.channels);
    d.integer("activeSamples", g.activeSamples, w.activeSamples);
    d.integer("heldSamples", g.heldSamples, w.heldSamples);
    d.integer("mFullSupport", g.mFullSupport, w.mFullSupport);
    d.integer("sFullSupport", g.sFullSupport, w.sFullSupport);
    d.integer("mSupportBegin", g.mSupportBegin, w.mSupportBegin);
    d.integer("mSupportEnd", g.mSupportEnd, w.mSupportEnd);
    d.integer("sSupportBegin", g.sSupportBegin, w.sSupportBegin);
    d.integer("sSupportEnd", g.sSupportEnd, w.sSupportEnd);
    d.num("kEnergySum", g.kEnergySum, w.kEnergySum);
    d.num("rawPowerSum", g.rawPowerSum, w.rawPowerSum);
    d.integer("rawPowerDenominator", g.rawPowerDenominator, w.rawPowerDenominator);
    d.num("tpMax", g.tpMax, w.tpMax);
    d.integer("overCount", g.overCount, w.overCount);
    d.num("mEnergyEnd", g.mEnergyEnd, w.mEnergyEnd);
    d.num("sEnergyEnd", g.sEnergyEnd, w.sEnergyEnd);
    d.num("maxMEnergy", g.maxMEnergy, w.maxMEnergy);
    d.num("maxSEnergy", g.maxSEnergy, w.maxSEnergy);
    d.integer("availability", g.availability, w.availability);
    return d.text();
}

std::string compare(const ProgrammeMappingEvent& g, const ProgrammeMappingEvent& w) {
    Diff d;
    d.integer("epoch", g.epoch, w.epoch);
    d.integer("channels", g.channels, w.channels);
    d.integer("captureBegin", g.captureBegin, w.captureBegin);
    d.integer("captureEnd", g.captureEnd, w.captureEnd);
    d.integer("programmeBegin", g.programmeBegin, w.programmeBegin);
    d.integer("programmeEnd", g.programmeEnd, w.programmeEnd);
    d.integer("running", g.running, w.running);
    d.integer("isHopBoundary", g.isHopBoundary, w.isHopBoundary);
    d.integer("isResetBoundary", g.isResetBoundary, w.isResetBoundary);
    d.integer("hopSequence", g.hopSequence, w.hopSequence);
    d.integer("availability", g.availability, w.availability);
    return d.text();
}

std::string compare(const MeterCore::ClockHop& g, const MeterCore::ClockHop& w) {
    Diff d;
    d.integer("epoch", g.epoch, w.epoch);
    d.integer("sequence", g.sequence, w.sequence);
    d.integer("captureBegin", g.captureBegin, w.captureBegin);
    d.integer("captureEnd", g.captureEnd, w.captureEnd);
    d.integer("channels", g.channels, w.channels);
    d.integer("activeSamples", g.activeSamples, w.activeSamples);
    d.integer("heldSamples", g.heldSamples, w.heldSamples);
    d.num("mPower", g.mPower, w.mPower);
    d.num("sPower", g.sPower, w.sPower);
    d.integer("mFullSupport", g.mFullSupport, w.mFullSupport);
    d.integer("sFullSupport", g.sFullSupport, w.sFullSupport);
    d.num("tpMax", g.tpMax, w.tpMax);
    d.integer("running", g.running, w.running);
    d.num("rmsDb", g.rmsDb, w.rmsDb);
    return d.text();
}

// MeterCore's observer records, in arrival order.
struct CoreLog {
    std::vector<ProgrammeHopEvent> hops;
    std::vector<ProgrammeMappingEvent> mappings;
    std::vector<MeterCore::ClockHop> clocks;
    static void onHop(void* c, const ProgrammeHopEvent& e) noexcept { static_cast<CoreLog*>(c)->hops.push_back(e); }
    static void onMapping(void* c, const ProgrammeMappingEvent& e) noexcept {
        static_cast<CoreLog*>(c)->mappings.push_back(e);
    }
    static void onClock(void* c, const MeterCore::ClockHop& e) noexcept {
        static_cast<CoreLog*>(c)->clocks.push_back(e);
    }
};

// Compares the records that arrived since `checked`, then moves `checked` past them.
template <class T>
std::string compareNew(const char* what, const std::vector<T>& got, const std::vector<T>& want, std::size_t& checked) {
    if (got.size() != want.size())
        return std::string(what) + ": core " + std::to_string(got.size()) + ", model " + std::to_string(want.size());
    for (; checked < got.size(); ++checked) {
        const std::string d = compare(got[checked], want[checked]);
        if (!d.empty()) return std::string(what) + " #" + std::to_string(checked) + " " + d;
    }
    return {};
}

// Noise whose level jumps between -80 dB, silence and full scale every fraction of a second, so
// that both gates, the holdoff and the overs all come into play.
class Programme {
public:
    Programme(std::uint64_t seed, double rate) : rng_(seed), rate_(rate) {}

    void fill(std::vector<std::vector<float>>& out, int frames) {
        for (auto& ch : out) ch.resize(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            if (left_-- <= 0) nextSegment();
            for (auto& ch : out) ch[static_cast<std::size_t>(i)] = static_cast<float>(gain_ * uniform_(rng_));
        }
    }
    std::mt19937_64& rng() { return rng_; }

private:
    void nextSegment() {
        left_ = static_cast<int>(rate_ * std::uniform_real_distribution<double>(0.05, 0.8)(rng_));
        const int kind = std::uniform_int_distribution<int>(0, 9)(rng_);
        if (kind == 0)
            gain_ = 0.0;
        else if (kind == 1)
            gain_ = 1.0e-4;
        else if (kind == 2)
            gain_ = 1.2;
        else
            gain_ = std::pow(10.0, std::uniform_real_distribution<double>(-55.0, 0.0)(rng_) / 20.0);
    }

    std::mt19937_64 rng_;
    double rate_;
    std::uniform_real_distribution<double> uniform_{-1.0, 1.0};
    int left_ = 0;
    double gain_ = 0.0;
};

struct Scenario {
    double rate;
    int channels;
    double seconds;
    std::uint64_t seed;
};

// Runs one programme through both and stops at the first difference. Counts the runs in which a
// loudness range was defined (runs at high rates are too short to be sure of one).
void runScenario(const Scenario& sc, int& rangesSeen) {
    SCOPED_TRACE(::testing::Message() << sc.rate << " Hz, " << sc.channels << " channels, seed " << sc.seed);
    MeterCore core(sc.rate, sc.channels, nullptr);
    PlainMeterModel model(sc.rate, sc.channels, nullptr);
    ASSERT_EQ(core.plainRmsAlpha(), model.alpha());
    CoreLog log;
    const bool programme = sc.channels <= 32;
    ASSERT_EQ(core.attachProgrammeObserver(&CoreLog::onHop, &CoreLog::onMapping, &log), programme ? 0 : -1);
    if (programme) model.attachProgramme();
    ASSERT_TRUE(core.attachClockObserver(&CoreLog::onClock, &log));
    model.attachClock();

    Programme signal(sc.seed, sc.rate);
    auto& rng = signal.rng();
    auto chance = [&](double p) { return std::bernoulli_distribution(p)(rng); };
    int channels = sc.channels;
    std::vector<std::vector<float>> audio(static_cast<std::size_t>(channels));
    std::vector<const float*> ptrs;
    const auto total = static_cast<std::int64_t>(sc.rate * sc.seconds);
    const int largestBlock = static_cast<int>(sc.rate / 15.0);
    std::int64_t fed = 0;
    Snapshot got, want;
    bool sawIntegrated = false, sawRange = false;
    std::size_t hopsChecked = 0, mappingsChecked = 0, clocksChecked = 0;
    while (fed < total) {
        const int frames = chance(0.02) ? 0 : std::uniform_int_distribution<int>(1, largestBlock)(rng);
        signal.fill(audio, frames);
        if (frames > 0 && chance(0.05)) { // a broken sample
            const float bad =
                chance(0.5) ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
            audio[rng() % audio.size()][rng() % static_cast<std::size_t>(frames)] = bad;
        }
        ptrs.assign(audio.size(), nullptr);
        for (std::size_t c = 0; c < audio.size(); ++c) ptrs[c] = audio[c].data();
        if (chance(0.1)) ptrs[rng() % ptrs.size()] = nullptr;
        const bool noData = chance(0.01);

        // Stops are short and rare enough that a programme often runs past 3 s between resets.
        if (chance(core.running ? 0.03 : 0.3)) core.running = model.running = !core.running;
        if (chance(0.03)) core.truePeakHoldoff = model.truePeakHoldoff = 12;
        core.process(noData ? nullptr : ptrs.data(), frames);
        model.process(noData ? nullptr : ptrs.data(), frames);
        fed += frames;
        ASSERT_EQ(core.capturePosition, model.capturePosition);
        ASSERT_EQ(core.truePeakHoldoff, model.truePeakHoldoff);

        if (chance(0.3)) {
            core.snapshot(got);
            model.snapshot(want);
            ASSERT_EQ(compare(got, want), "") << "after " << fed << " samples";
            sawIntegrated = sawIntegrated || std::isfinite(got.i);
            sawRange = sawRange || std::isfinite(got.lra);
        }
        if (chance(0.003)) {
            core.reset();
            model.reset();
        }
        if (chance(0.002)) {
            // Same channel count, with weights of the right length, of the wrong length or none.
            const int kind = static_cast<int>(rng() % 3);
            std::vector<double> weights(static_cast<std::size_t>(channels + (kind == 1 ? 1 : 0)));
            for (auto& w : weights) w = std::uniform_real_distribution<double>(0.0, 2.0)(rng);
            core.configure(channels, kind == 2 ? nullptr : &weights);
            model.configure(channels, kind == 2 ? nullptr : &weights);
        }
        ASSERT_EQ(compareNew("hop", log.hops, model.hops, hopsChecked), "") << "after " << fed << " samples";
        ASSERT_EQ(compareNew("mapping", log.mappings, model.mappings, mappingsChecked), "")
            << "after " << fed << " samples";
        ASSERT_EQ(compareNew("clock hop", log.clocks, model.clocks, clocksChecked), "")
            << "after " << fed << " samples";
    }
    core.snapshot(got);
    model.snapshot(want);
    ASSERT_EQ(compare(got, want), "");
    // The run must reach the parts that matter: the gated loudness and the exact recounts.
    EXPECT_TRUE(sawIntegrated);
    EXPECT_GE(log.clocks.size(), 31u);
    if (sawRange) ++rangesSeen;
}

// Sanitizer builds run the same scenarios over shorter programmes, though never shorter than the
// 3.2 s that a recount of the 3 s windows needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr double kLength = 0.5;
#else
constexpr double kLength = 1.0;
#endif

double seconds(double full) {
    return std::max(3.2, full * kLength);
}

TEST(MeterCoreModel, AgreesBitForBitAtLowRates) {
    int ranges = 0;
    runScenario({8000.0, 1, seconds(30.0), 1}, ranges);
    runScenario({8000.0, 2, seconds(20.0), 2}, ranges);
    runScenario({8000.0, 33, seconds(4.0), 3}, ranges);
    runScenario({22050.0, 6, seconds(7.0), 4}, ranges);
    EXPECT_GE(ranges, 2); // the gates and ranks of the loudness range were compared
}

TEST(MeterCoreModel, AgreesBitForBitAtStudioRates) {
    int ranges = 0;
    runScenario({44100.0, 2, seconds(6.0), 5}, ranges);
    runScenario({44100.5, 2, seconds(6.0), 6}, ranges);
    runScenario({48000.0, 6, seconds(3.2), 7}, ranges);
}

TEST(MeterCoreModel, AgreesBitForBitAtHighRates) {
    int ranges = 0;
    runScenario({96000.0, 2, seconds(3.2), 8}, ranges);
    runScenario({192000.0, 1, seconds(3.2), 9}, ranges);
}

} // namespace
} // namespace kirvo
