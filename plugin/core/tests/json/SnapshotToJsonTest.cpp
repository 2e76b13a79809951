/*
 * Checks the JSON text that snapshotToJson writes for a meter Snapshot, partly against complete
 * expected strings and partly by parsing it with a strict reader. Most tests fill a Snapshot by
 * hand, while the first and last take theirs from a MeterCore, the last adding levels from a
 * LevelBank. Scalars are written with ten significant digits and array elements with eight, and
 * non-finite numbers become null. The 64-bit clock values in plainRms are written as strings. The
 * last test also requires that repeated rounds into the same objects allocate nothing.
 */
#include "json/SnapshotToJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "levels/LevelBank.h"
#include "meter/MeterCore.h"
#include "tests/json/StrictJson.h"
#include "tests/support/AllocationCounter.h"

namespace kirvo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using test::JsonValue;
using test::StrictJsonReader;

std::string toJson(const Snapshot& s) {
    std::string out;
    snapshotToJson(s, out);
    return out;
}

TEST(SnapshotToJson, FreshMonoCoreWithoutLevelsGivesTheExactObject) {
    MeterCore core(48000.0, 1);
    Snapshot s;
    core.snapshot(s);
    // The output string is replaced and not appended to, so an owner can reuse one string for
    // every snapshot.
    std::string out = "stale text that must be replaced";
    snapshotToJson(s, out);
    // Before any audio the loudness values and maxima are null, while the linear peak, tp and rms
    // read 0. Without levels, lv is null instead of an object.
    EXPECT_EQ(out,
              "{\"type\":\"meter\",\"samples\":0,\"since\":0,\"running\":true,\"seconds\":0,"
              "\"m\":null,\"s\":null,\"i\":null,\"iG8\":null,\"mMax\":null,\"sMax\":null,"
              "\"mMaxInterval\":null,\"sMaxInterval\":null,\"lra\":null,\"lraLow\":null,"
              "\"lraHigh\":null,\"leq\":null,\"tpMaxDb\":null,"
              "\"tpMax\":[null],\"peakMax\":[null],\"peak\":[0],\"tp\":[0],\"rms\":[0],\"loudK\":[null],"
              "\"plainRms\":{\"epoch\":\"1\",\"captureEnd\":\"0\",\"recorded\":false,\"valid\":false,\"db\":null},"
              "\"corr\":0,\"msL\":0,\"msR\":0,\"xy\":0,\"lv\":null,\"spl\":null}");
}

// Gives every field a value whose text is known. Most lists pair a finite level with -infinity, so
// a number and a null appear side by side in the same array.
Snapshot filledSnapshot() {
    Snapshot s;
    s.samples = 960;
    s.since = 48000;
    s.seconds = 1.0;
    s.running = false;
    s.m = -23.0;
    s.s = -22.5;
    s.i = -23.25;
    s.iG8 = -23.125;
    s.mMax = -18.0;
    s.sMax = -20.0;
    s.mMaxInterval = -23.0;
    s.sMaxInterval = -22.5;
    s.lra = 4.5;
    s.lraLow = -26.5;
    s.lraHigh = -22.0;
    s.leq = -24.0;
    s.tpMaxDb = -1.5;
    // 2^53 + 1 is no double: the clock coordinates must reach the page as exact decimals.
    s.plainRms = PlainRmsCapture{std::numeric_limits<std::uint64_t>::max(), 9007199254740993LL, -20.5f, true};
    s.tpMax = {-1.5, -2.25};
    s.peakMax = {-3.0, -kInf};
    s.peak = {0.5, 0.0};
    // 0.9999999999 has ten nines, so the eight digits used for arrays round it up to 1.
    s.tp = {0.9999999999, 1e-300};
    s.rms = {0.1, 0.0};
    s.loudK = {-26.0, -kInf};
    s.corr = 0.25;
    s.msL = 0.01;
    s.msR = 0.0;
    s.xy = 0.0025;
    // The lv object is written only when this flag is set, whatever s.lv contains.
    s.hasLevels = true;
    LevelRead& lv = s.lv;
    lv.samples = 960;
    lv.sampleRate = 48000.0;
    lv.aes17 = true;
    lv.rmsWindowSamples = 14400;
    lv.kWindowSamples = 28800;
    lv.peak = {-6.020599913279624, -kInf};
    lv.rms = {-9.0309, -kInf};
    lv.vu = {-6.5, -kInf};
    lv.ppm1 = {-6.125, -kInf};
    lv.ppm2 = {-6.25, -kInf};
    lv.kRms = {-6.0, -kInf};
    lv.kPeak = {-6.020599913279624, -kInf};
    // To eight digits this is 3.0103000, and the trailing zeros are dropped, which gives 3.0103.
    lv.crest = {3.010299956639812, -kInf};
    return s;
}

TEST(SnapshotToJson, SnapshotWithLevelsGivesTheExactObject) {
    // Comparing the whole text fixes key names, key order and number forms together, so a field
    // added to or moved in the writer must be changed here as well.
    EXPECT_EQ(toJson(filledSnapshot()),
              "{\"type\":\"meter\",\"samples\":960,\"since\":48000,\"running\":false,\"seconds\":1,"
              "\"m\":-23,\"s\":-22.5,\"i\":-23.25,\"iG8\":-23.125,\"mMax\":-18,\"sMax\":-20,"
              "\"mMaxInterval\":-23,\"sMaxInterval\":-22.5,\"lra\":4.5,\"lraLow\":-26.5,"
              "\"lraHigh\":-22,\"leq\":-24,\"tpMaxDb\":-1.5,"
              "\"tpMax\":[-1.5,-2.25],\"peakMax\":[-3,null],\"peak\":[0.5,0],\"tp\":[1,1e-300],"
              "\"rms\":[0.1,0],\"loudK\":[-26,null],"
              "\"plainRms\":{\"epoch\":\"18446744073709551615\",\"captureEnd\":\"9007199254740993\","
              "\"recorded\":true,\"valid\":true,\"db\":-20.5},"
              "\"corr\":0.25,\"msL\":0.01,\"msR\":0,\"xy\":0.0025,"
              "\"lv\":{\"samples\":960,\"sampleRate\":48000,\"aes17\":true,\"rmsWindowSamples\":14400,"
              "\"kWindowSamples\":28800,\"peak\":[-6.0205999,null],\"rms\":[-9.0309,null],"
              "\"vu\":[-6.5,null],\"ppm1\":[-6.125,null],\"ppm2\":[-6.25,null],\"kRms\":[-6,null],"
              "\"kPeak\":[-6.0205999,null],\"crest\":[3.0103,null]},\"spl\":null}");
}

TEST(SnapshotToJson, NonFiniteValuesAreNullAndTheTextStaysValidJson) {
    Snapshot s = filledSnapshot();
    const double bad[] = {kNaN, kInf, -kInf, -kNaN};
    int k = 0;
    // One counter runs through all the fields, so successive values step through both NaN signs
    // and both infinities.
    auto next = [&] { return bad[k++ % 4]; };
    for (double* field : {&s.seconds, &s.m, &s.s, &s.i, &s.iG8, &s.mMax, &s.sMax, &s.mMaxInterval,
                          &s.sMaxInterval, &s.lra, &s.lraLow, &s.lraHigh, &s.leq, &s.tpMaxDb, &s.corr,
                          &s.msL, &s.msR, &s.xy}) {
        *field = next();
    }
    for (auto* v : {&s.tpMax, &s.peakMax, &s.peak, &s.tp, &s.rms, &s.loudK, &s.lv.peak, &s.lv.rms, &s.lv.vu,
                    &s.lv.ppm1, &s.lv.ppm2, &s.lv.kRms, &s.lv.kPeak, &s.lv.crest}) {
        *v = {next(), next(), next()};
    }
    s.lv.sampleRate = kNaN;
    s.plainRms.db = std::numeric_limits<float>::infinity();

    const std::string text = toJson(s);
    const auto parsed = StrictJsonReader::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // None of the keys contains "nan" or "inf", so a hit could only come from a number written as
    // text.
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);

    const JsonValue& root = *parsed;
    // Counts the top-level keys, from type to spl, so that a field dropped by the writer cannot
    // pass unnoticed in the loop below.
    ASSERT_EQ(root.keys.size(), 31u);
    for (std::size_t m = 0; m < root.keys.size(); ++m) {
        const std::string& key = root.keys[m];
        const JsonValue& value = root.items[m];
        SCOPED_TRACE(key);
        if (value.kind == JsonValue::Kind::array) {
            ASSERT_EQ(value.items.size(), 3u);
            for (const JsonValue& item : value.items) EXPECT_TRUE(item.isNull());
        } else if (key != "type" && key != "samples" && key != "since" && key != "running" && key != "plainRms" &&
                   key != "lv") {
            // The keys left out above hold a string, an integer, a flag or an object, none of
            // which turns into null as a whole. spl passes here because it is null in this
            // snapshot anyway.
            EXPECT_TRUE(value.isNull());
        }
    }
    EXPECT_TRUE(root["plainRms"]["db"].isNull());
    // filledSnapshot sets recorded to true, but an infinite level is neither a level nor a
    // recorded silence, so the text says false.
    EXPECT_EQ(root["plainRms"]["recorded"].boolean, false);
    const JsonValue& lv = root["lv"];
    EXPECT_TRUE(lv["sampleRate"].isNull());
    for (const char* key : {"peak", "rms", "vu", "ppm1", "ppm2", "kRms", "kPeak", "crest"}) {
        ASSERT_EQ(lv[key].items.size(), 3u) << key;
        for (const JsonValue& item : lv[key].items) EXPECT_TRUE(item.isNull()) << key;
    }
}

TEST(SnapshotToJson, NumbersTakeTheirScalarAndArrayForms) {
    struct Case {
        double value;
        const char* scalar;  // "%.10g"
        const char* array;   // "%.8g"
    };
    // 123456789012 shows the two precisions: ten digits give 1.234567890e+11, written without the
    // trailing zero, and eight digits round up to 1.2345679e+11. Negative zero keeps its sign, and
    // 5e-324 is the smallest positive double.
    const Case cases[] = {
        {-23.0, "-23", "-23"},
        {0.1, "0.1", "0.1"},
        {1e-300, "1e-300", "1e-300"},
        {0.9999999999, "0.9999999999", "1"},
        {-0.0, "-0", "-0"},
        {123456789012.0, "1.23456789e+11", "1.2345679e+11"},
        {48000.0, "48000", "48000"},
        {-144.0, "-144", "-144"},
        {5e-324, "4.940656458e-324", "4.9406565e-324"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalar);
        Snapshot s;
        s.m = c.value;
        s.peak = {c.value};
        const std::string text = toJson(s);
        // The comma here and the bracket in the next check end the number, so a longer text with
        // the same beginning does not match.
        EXPECT_NE(text.find(std::string("\"m\":") + c.scalar + ","), std::string::npos) << text;
        EXPECT_NE(text.find(std::string("\"peak\":[") + c.array + "]"), std::string::npos) << text;
    }
}

TEST(SnapshotToJson, PlainRmsIsRecordedAndValidByItsLevel) {
    struct Case {
        bool recorded;
        float db;
        const char* expected;
    };
    const float nanF = std::numeric_limits<float>::quiet_NaN();
    // The recorded flag in the text depends on the level too. Exactly -144 is a recorded silence
    // without a valid level, values above -143 are valid levels, and -143.5 and -143 itself count
    // as not recorded. All these values are exact in a float, so rounding cannot shift a case
    // across a limit.
    const Case cases[] = {
        {true, -20.5f, "\"recorded\":true,\"valid\":true,\"db\":-20.5}"},
        {true, -144.0f, "\"recorded\":true,\"valid\":false,\"db\":null}"},   // a recorded silence
        {true, -143.5f, "\"recorded\":false,\"valid\":false,\"db\":null}"},  // neither silence nor level
        {true, -143.0f, "\"recorded\":false,\"valid\":false,\"db\":null}"},
        {true, -142.75f, "\"recorded\":true,\"valid\":true,\"db\":-142.75}"},
        {true, nanF, "\"recorded\":false,\"valid\":false,\"db\":null}"},
        {false, -20.5f, "\"recorded\":false,\"valid\":false,\"db\":null}"},
        {false, -144.0f, "\"recorded\":false,\"valid\":false,\"db\":null}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.recorded << " " << c.db);
        Snapshot s;
        // A negative captureEnd shows that the clock value is signed and keeps its sign inside the
        // quotes.
        s.plainRms = PlainRmsCapture{7, -48, c.db, c.recorded};
        const std::string text = toJson(s);
        EXPECT_NE(text.find(std::string("\"plainRms\":{\"epoch\":\"7\",\"captureEnd\":\"-48\",") + c.expected),
                  std::string::npos)
            << text;
    }
}

TEST(SnapshotToJson, LevelsWithoutChannelsGiveEmptyArrays) {
    Snapshot s;
    // With the flag set and no channels, lv must still be an object, with [] for every list, so
    // that it differs from the null that means no levels at all.
    s.hasLevels = true;
    s.lv.sampleRate = 44100.0;
    const std::string text = toJson(s);
    EXPECT_NE(text.find("\"lv\":{\"samples\":0,\"sampleRate\":44100,\"aes17\":false,\"rmsWindowSamples\":0,"
                        "\"kWindowSamples\":0,\"peak\":[],\"rms\":[],\"vu\":[],\"ppm1\":[],\"ppm2\":[],"
                        "\"kRms\":[],\"kPeak\":[],\"crest\":[]},\"spl\":null}"),
              std::string::npos)
        << text;
    EXPECT_TRUE(StrictJsonReader::parse(text).has_value());
}

// The audio-thread path of an owner: meter, read the levels, snapshot and write the text into a
// string reserved once. After the first round nothing may allocate.
TEST(SnapshotToJson, SteadyStateMeteringAndWritingAllocateNothing) {
    const double fs = 48000.0;
    const int channels = 2;
    MeterCore core(fs, channels);
    LevelBank bank(fs, channels);
    std::vector<float> left(960), right(960);
    for (int i = 0; i < 960; ++i) {
        // At 48000 Hz a 1000 Hz sine has 48 samples per period, so 960 samples hold 20 whole
        // periods and consecutive blocks join without a jump.
        left[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 1000.0 * i / fs));
        // The right channel is the left one inverted, which is why the correlation checked below
        // is -1.
        right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
    }
    const float* data[2] = {left.data(), right.data()};
    Snapshot s;
    std::string text;
    // Has to happen before the counted rounds. The text must also fit in these 4096 characters, as
    // growing the string would allocate.
    text.reserve(4096);

    // Both meters take the block before anything is read, so the snapshot and the levels describe
    // the same audio. The same Snapshot and string are reused in each round, which lets their
    // storage be kept.
    auto round = [&] {
        core.process(data, 960);
        bank.process(data, 960);
        core.snapshot(s);
        s.hasLevels = true;
        bank.read(s.lv);
        snapshotToJson(s, text);
    };
    round();  // sizes the snapshot's vectors

    // Opened only after the warm-up round, so the allocations that size the vectors are not
    // counted.
    const test::AllocationScope scope;
    for (int i = 0; i < 100; ++i) round();
    EXPECT_EQ(scope.count(), 0);

    const auto parsed = StrictJsonReader::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    const JsonValue& root = *parsed;
    // 101 rounds of 960 samples have run by now, so this number covers the latest block and is not
    // a running total.
    EXPECT_EQ(root["samples"].number, 960.0);
    EXPECT_EQ(root["rms"].items.size(), 2u);
    EXPECT_NEAR(root["corr"].number, -1.0, 1e-6);
    const JsonValue& lv = root["lv"];
    EXPECT_EQ(lv["samples"].number, 960.0);
    ASSERT_EQ(lv["ppm1"].items.size(), 2u);
    // A peak of 0.5 is 20 * log10(0.5), about -6.02 dB. Element 1 is the inverted channel, which
    // must read the same level.
    EXPECT_NEAR(lv["ppm1"].items[1].number, 20.0 * std::log10(0.5), 0.05);
    // The crest of a sine is its peak over its RMS, a ratio of sqrt(2), which is 3.0103 dB.
    EXPECT_NEAR(lv["crest"].items[0].number, 3.0103, 0.05);
}

}  // namespace
}  // namespace kirvo
