/*
 * Pins down which analysis documents the decoders accept, mostly one boundary at a time. A fixture
 * builds a valid document, a case changes it, encode turns it into text, and decode must then give
 * a value or nothing. Some types travel as one line behind a header, the others as JSON with a
 * scene revision; lineOf and sceneOf build the two forms. Edits through replaced cover what typed
 * fields cannot hold, such as a missing key or a number in place of a string. Round trips, key
 * order and embedded meter text are checked as well.
 */
#include "model/analysis/ExternalOverlayBridge.h"
#include "model/analysis/ExternalOverlayCorrelation.h"
#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/analysis/ExternalOverlayMeterView.h"
#include "model/analysis/ExternalOverlaySpatial.h"
#include "model/analysis/ExternalOverlayGoniometer.h"
#include "model/analysis/ExternalOverlaySonogram.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/analysis/ExternalOverlayVectorscope.h"
#include "model/analysis/ExternalOverlayVu.h"
#include "limits/Base64.h"
#include "tests/support/AnalysisFixtures.h"
#include "tests/support/OverlayFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kirvo::overlay {

using limits::base64Encode;

namespace {

namespace fx = fixtures;
using Spectrum = ExternalOverlaySpectrum;
using Spectrogram = ExternalOverlaySpectrogram;
using Vu = ExternalOverlayVu;
using Goniometer = ExternalOverlayGoniometer;
using Downmix = ExternalOverlayDownmix;
using Bridge = ExternalOverlayBridge;
using Correlation = ExternalOverlayCorrelation;
using MeterView = ExternalOverlayMeterView;
using Spatial = ExternalOverlaySpatial;
using Vectorscope = ExternalOverlayVectorscope;

// Builds the form of the spectrum, VU, downmix and correlation documents: the header with the JSON
// straight after it and no line feed.
template <class D>
std::string lineOf(const D& d) {
    return std::string(D::header) + d.encode();
}

// Builds the form of the spectrogram, goniometer, spatial, vectorscope, bridge and meter view
// documents. The revision travels beside the JSON. Where a decoder compares it with the serial,
// the default of 1 fits fixtures whose serial is "1", and a test with another serial must pass its
// own revision.
template <class D>
ExternalOverlayScene sceneOf(const D& d, std::uint64_t revision = 1) {
    return ExternalOverlayScene(revision, d.encode());
}

// text with its first `from` replaced by `to`; the test fails when `from` is missing.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. The text goes on unchanged after a failed search, since replace at npos would throw.
    // Only the first match changes, so from has to be long enough to name the right place.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One row of a table. The change gets a fresh copy of the base document and may edit a field or
// assign a whole new fixture; the name is printed when the outcome differs from accepted.
template <class D>
struct Case {
    const char* name;
    std::function<void(D&)> change;
    bool accepted;
};

// Only the presence of a value is compared, so a row does not tell which rule refused the
// document. A new refusal row should therefore leave everything but its own field valid, or it can
// pass for the wrong reason. EXPECT keeps the later rows running after a mismatch.
template <class D>
void expectLineCases(const std::vector<Case<D>>& cases, const D& base) {
    for (const auto& c : cases) {
        D d = base;
        c.change(d);
        EXPECT_EQ(D::decode(lineOf(d)).has_value(), c.accepted) << c.name;
    }
}

// Same scheme over the scene form, with the revision fixed at 1. A row that sets another serial
// can thus test the comparison with the revision.
template <class D>
void expectSceneCases(const std::vector<Case<D>>& cases, const D& base) {
    for (const auto& c : cases) {
        D d = base;
        c.change(d);
        EXPECT_EQ(D::decode(sceneOf(d, 1)).has_value(), c.accepted) << c.name;
    }
}

// ---- envelope ----

TEST(OverlayAnalysisEnvelope, SingleLineLimitCountsTheHeader) {
    const std::string json = fx::spectrumDocument(4).encode();
    // The limit of 8192 bytes covers header and JSON together, so the padding leaves room for the
    // header. In the 8193-byte cases the JSON alone is still shorter than 8192; a limit that
    // forgot the header would let them pass.
    const auto exact = fx::paddedTo(json, 8192 - Spectrum::header.size());
    ASSERT_TRUE(exact);
    const std::string line = std::string(Spectrum::header) + *exact;
    ASSERT_EQ(line.size(), 8192u);
    EXPECT_TRUE(Spectrum::decode(line));
    const std::string over = std::string(Spectrum::header) + *fx::paddedTo(json, 8193 - Spectrum::header.size());
    EXPECT_FALSE(Spectrum::decode(over));
    EXPECT_FALSE(
        Vu::decode(std::string(Vu::header) + *fx::paddedTo(fx::vuDocument().encode(), 8193 - Vu::header.size())));
}

TEST(OverlayAnalysisEnvelope, KeyRulesInOrder) {
    using S = Spectrum;
    // The bounds are inclusive: the rate runs from 8000 to 384000, and sampleEnd from 1 to
    // 9007199254740991, the end of the range where a double holds each integer exactly. generation
    // and continuity are not tied to that limit; 1ll << 62 is far above it and still passes, while
    // -1 does not. "01" has the value of a good scene number but is not its canonical text.
    const std::vector<Case<S>> cases = {
        {"valid", [](S&) {}, true},
        {"even epoch", [](S& s) { s.epoch = "2"; }, false},
        {"scene 0", [](S& s) { s.scene = "0"; }, false},
        {"scene leading zero", [](S& s) { s.scene = "01"; }, false},
        {"serial 0", [](S& s) { s.serial = "0"; }, false},
        {"sampleEnd 2^53-1", [](S& s) { s.sampleEnd = "9007199254740991"; }, true},
        {"sampleEnd 2^53", [](S& s) { s.sampleEnd = "9007199254740992"; }, false},
        {"sampleEnd 0", [](S& s) { s.sampleEnd = "0"; }, false},
        {"generation -1", [](S& s) { s.generation = -1; }, false},
        {"continuity -1", [](S& s) { s.continuity = -1; }, false},
        {"generation and continuity large", [](S& s) { s.generation = s.continuity = 1ll << 62; }, true},
        {"rate 8000", [](S& s) { s.sampleRate = 8000.0; }, true},
        {"rate 384000", [](S& s) { s.sampleRate = 384000.0; }, true},
        {"rate 7999.99", [](S& s) { s.sampleRate = 7999.99; }, false},
        {"rate 384000.5", [](S& s) { s.sampleRate = 384000.5; }, false},
    };
    expectLineCases(cases, fx::spectrumDocument());
    const std::string line = lineOf(fx::spectrumDocument());
    // These need edited text, as the struct cannot express them: sampleEnd as a bare number, an
    // integer written with a fraction, and a missing key. The fixture's values, 96000 and 0, are
    // part of the searched text and must change here when they change there.
    EXPECT_FALSE(Spectrum::decode(replaced(line, "\"sampleEnd\":\"96000\"", "\"sampleEnd\":96000")));
    EXPECT_FALSE(Spectrum::decode(replaced(line, "\"generation\":0", "\"generation\":0.0")));
    EXPECT_FALSE(Spectrum::decode(replaced(line, ",\"continuity\":0", "")));
}

TEST(OverlayAnalysisEnvelope, ChunkedSerialIsTheRevisionText) {
    for (const char* serial : {"12", "012", "13"}) {
        // With revision 12 only the text "12" fits. "012" is the same number yet is refused, so
        // the serial is compared as text and not by value.
        const auto g = fx::goniometerDocument(4, serial);
        const auto s = fx::spectrogramDocument(2048, "left", 1, serial);
        const bool expected = std::string_view(serial) == "12";
        EXPECT_EQ(Goniometer::decode(sceneOf(g, 12)).has_value(), expected) << serial;
        EXPECT_EQ(Spectrogram::decode(sceneOf(s, 12)).has_value(), expected) << serial;
    }
    auto g = fx::goniometerDocument(4, "12");
    g.version = 2;
    EXPECT_FALSE(Goniometer::decode(sceneOf(g, 12)));
    // A chunked document without "version" is refused; the chunk's envelope rules still apply.
    EXPECT_FALSE(Goniometer::decode(ExternalOverlayScene(12, replaced(g.encode(), "\"version\":2,", ""))));
    // Back to version 1, so that the refusal comes from the rate, 1 Hz under the minimum.
    g.version = 1;
    g.sampleRate = 7999.0;
    EXPECT_FALSE(Goniometer::decode(sceneOf(g, 12)));
}

TEST(OverlayAnalysisEnvelope, RoutingAndHeaders) {
    // Routing looks at the name and the tab behind it: version 2 or nothing at all after the tab
    // still routes, while VUX has a letter where the tab belongs. The line beginning with SPECTRO
    // must not be taken for a spectrum either.
    EXPECT_TRUE(Spectrum::isSpectrum("SPECTRUM\t2\t{}"));
    EXPECT_TRUE(Vu::isVu("VU\t2\t{}"));
    EXPECT_TRUE(Downmix::isDownmix("DOWNMIX\t"));
    EXPECT_FALSE(Vu::isVu("VUX\t1\t{}"));
    EXPECT_FALSE(Spectrum::isSpectrum("SPECTRO\t1\t1\t0\t1\tAA=="));
    // Routed, but a version other than 1 is refused by the decoder.
    const std::string vu = lineOf(fx::vuDocument());
    EXPECT_TRUE(Vu::decode(vu));
    EXPECT_FALSE(Vu::decode(replaced(vu, "VU\t1\t", "VU\t2\t")));
    EXPECT_FALSE(Downmix::decode(replaced(lineOf(fx::downmixDocument()), "DOWNMIX\t1\t", "DOWNMIX\t1 \t")));
    // JSON allows white space after a value, but the line is refused with its line feed, so
    // whoever splits the stream must take it off first.
    EXPECT_FALSE(Spectrum::decode(lineOf(fx::spectrumDocument()) + "\n"));
}

// Covers five of the types; the other five have round trips in their own tests below. EXPECT_EQ
// compares an optional with a plain value, so a refused document fails in the same way as a
// changed one.
TEST(OverlayAnalysisEnvelope, EveryDocumentRoundTrips) {
    const auto spectrum = fx::spectrumDocument(8);
    EXPECT_EQ(Spectrum::decode(lineOf(spectrum)), spectrum);
    // A count of 0 makes a fixture without power. The key has to be left out of the text, and its
    // absence has to survive decoding.
    const auto noPower = fx::spectrumDocument(0);
    EXPECT_EQ(noPower.encode().find("power"), std::string::npos);
    EXPECT_EQ(Spectrum::decode(lineOf(noPower)), noPower);
    const auto spectrogram = fx::spectrogramDocument(4096, "downmix", 2, "5");
    EXPECT_EQ(Spectrogram::decode(sceneOf(spectrogram, 5)), spectrogram);
    const auto vu = fx::vuDocument(3);
    EXPECT_EQ(Vu::decode(lineOf(vu)), vu);
    const auto gonio = fx::goniometerDocument(100);
    EXPECT_EQ(Goniometer::decode(sceneOf(gonio)), gonio);
    const auto reason = fx::goniometerDocument(0);
    EXPECT_EQ(reason.encode().find("\"x\""), std::string::npos);
    EXPECT_EQ(Goniometer::decode(sceneOf(reason)), reason);
    for (bool measured : {true, false}) {
        const auto downmix = fx::downmixDocument(measured);
        EXPECT_EQ(Downmix::decode(lineOf(downmix)), downmix);
    }
    // Keys come out in their order, the envelope first.
    EXPECT_TRUE(vu.encode().starts_with(
        "{\"epoch\":\"3\",\"scene\":\"1\",\"serial\":\"1\",\"sampleEnd\":\"96000\",\"generation\":0,\"continuity\":0,"
        "\"sampleRate\":48000,\"mode\":\"all\",\"readings\":[{\"label\":\"C1\",\"dbfs\":-20,"))
        << vu.encode();
    EXPECT_TRUE(gonio.encode().starts_with("{\"version\":1,\"epoch\":\"3\""));
}

// ---- spectrum and spectrogram ----

TEST(OverlayAnalysisSpectrum, OwnKeys) {
    using S = Spectrum;
    // n is captured by value because the returned change runs after this call has ended.
    auto powers = [](std::size_t n) { return [n](S& s) { s.power = std::vector<double>(n, 1.0); }; };
    // Absent power is fine but an empty list is not, and 256 values are the most. Negative zero
    // compares equal to zero, so it is no negative power. The rows using at(3) need a base with at
    // least four powers, as at throws beyond the end. Names are matched with their case: "Hann" is
    // refused.
    const std::vector<Case<S>> cases = {
        {"256 powers", powers(256), true},
        {"257 powers", powers(257), false},
        {"empty power", powers(0), false},
        {"power absent", [](S& s) { s.power.reset(); }, true},
        {"power -0.001", [](S& s) { s.power->at(3) = -0.001; }, false},
        {"power -0", [](S& s) { s.power->at(3) = -0.0; }, true},
        {"power 0", [](S& s) { s.power->at(0) = 0.0; }, true},
        {"fraction 4", [](S& s) { s.fraction = 4; }, false},
        {"fraction 9", [](S& s) { s.fraction = 9; }, false},
        {"fraction 48", [](S& s) { s.fraction = 48; }, false},
        {"fraction 24", [](S& s) { s.fraction = 24; }, true},
        {"fft 1024", [](S& s) { s.fftSize = 1024; }, false},
        {"fft 32768", [](S& s) { s.fftSize = 32768; }, false},
        {"fft 16384", [](S& s) { s.fftSize = 16384; }, true},
        {"window Hann", [](S& s) { s.window = "Hann"; }, false},
        {"window blackman-harris", [](S& s) { s.window = "blackman-harris"; }, true},
        {"source centre", [](S& s) { s.source = "centre"; }, false},
        {"source center", [](S& s) { s.source = "center"; }, true},
        {"source maxLR", [](S& s) { s.source = "maxLR"; }, true},
    };
    expectLineCases(cases, fx::spectrumDocument());
    // Two powers give exactly the text [0.125,0.25] that the edits below look for. A null for the
    // whole list counts as absent, while a null, a string or 1e400, which is beyond the range of a
    // double, refuses the document when it stands inside the list.
    const std::string line = lineOf(fx::spectrumDocument(2));
    const auto nullPower = Spectrum::decode(replaced(line, "\"power\":[0.125,0.25]", "\"power\":null"));
    ASSERT_TRUE(nullPower);
    EXPECT_FALSE(nullPower->power);
    EXPECT_FALSE(Spectrum::decode(replaced(line, "[0.125,0.25]", "[0.125,null]")));
    EXPECT_FALSE(Spectrum::decode(replaced(line, "[0.125,0.25]", "[0.125,\"1\"]")));
    EXPECT_FALSE(Spectrum::decode(replaced(line, "[0.125,0.25]", "[0.125,1e400]")));
    // Negative zero survives the trip back.
    auto negativeZero = fx::spectrumDocument(1);
    negativeZero.power->at(0) = -0.0;
    const auto back = Spectrum::decode(lineOf(negativeZero));
    ASSERT_TRUE(back);
    // signbit, since -0.0 == 0.0 and an equality check would miss a lost sign.
    EXPECT_TRUE(std::signbit(back->power->at(0)));
}

TEST(OverlayAnalysisSpectrum, SpectrogramKeysAndBins) {
    using S = Spectrogram;
    // An FFT of 2048 has 2048 / 2 + 1 = 1025 bins. At 8 bytes each that is 8200 bytes for one
    // string; the rows with 1024 and 1026 values, 8192 and 8208 bytes, sit one bin to either side
    // and are refused.
    const std::size_t doubles = 1025;
    auto binsOf = [](std::vector<double> values) { return [values](S& s) { s.bins = {fx::packDoubles(values)}; }; };
    std::vector<double> withInfinity(doubles, 1.0), withNegative(doubles, 1.0), withNegativeZero(doubles, 1.0);
    withInfinity[1024] = std::numeric_limits<double>::infinity();
    withNegative[7] = -1e-300;
    withNegativeZero[7] = -0.0;
    std::vector<double> withNan(doubles, 1.0);
    withNan[0] = std::numeric_limits<double>::quiet_NaN();
    // A downmix source takes no strings or two, a left source none or one. channels takes "centre"
    // and refuses "center", while source refuses "centre". In the last row the second string stays
    // whole base64: 8200 bytes encode to 10936 characters, and without the last 12 they decode to
    // 8193 bytes. Its length is wrong, not its alphabet, and the first string is still good, so
    // both strings have to be checked.
    const std::vector<Case<S>> cases = {
        {"one bins string", [](S&) {}, true},
        {"bins empty, downmix", [](S& s) { s.source = "downmix", s.bins.clear(); }, true},
        {"bins empty, left", [](S& s) { s.bins.clear(); }, true},
        {"downmix with one string", [](S& s) { s.source = "downmix"; }, false},
        {"downmix with two", [](S& s) { s.source = "downmix", s.bins.push_back(s.bins[0]); }, true},
        {"left with two", [](S& s) { s.bins.push_back(s.bins[0]); }, false},
        {"channels center", [](S& s) { s.channels = "center"; }, false},
        {"channels centre", [](S& s) { s.channels = "centre"; }, true},
        {"channels lcr", [](S& s) { s.channels = "lcr"; }, true},
        {"channels All", [](S& s) { s.channels = "All"; }, false},
        {"source centre", [](S& s) { s.source = "centre"; }, false},
        {"window Hann", [](S& s) { s.window = "Hann"; }, false},
        {"fft 32768", [](S& s) { s.fftSize = 32768; }, false},
        {"8192 bytes at fft 2048", binsOf(std::vector<double>(doubles - 1, 1.0)), false},
        {"8208 bytes at fft 2048", binsOf(std::vector<double>(doubles + 1, 1.0)), false},
        {"infinity", binsOf(withInfinity), false},
        {"NaN", binsOf(withNan), false},
        {"negative", binsOf(withNegative), false},
        {"negative zero", binsOf(withNegativeZero), true},
        {"line break inside", [](S& s) { s.bins[0].insert(76, "\n"); }, false},
        {"not base64", [](S& s) { s.bins[0][10] = '*'; }, false},
        {"second string bad",
         [](S& s) { s.source = "downmix", s.bins.push_back(s.bins[0].substr(0, s.bins[0].size() - 12)); }, false},
    };
    expectSceneCases(cases, fx::spectrogramDocument());
    // 16384 is the largest size: 65544 bytes per string.
    EXPECT_TRUE(Spectrogram::decode(sceneOf(fx::spectrogramDocument(16384, "left", 1))));
    EXPECT_EQ(Spectrogram::binsBytes(2048), 8200u);

    // "channels" null or absent counts as "all" and stays absent.
    const auto plain = fx::spectrogramDocument(2048, "left", 0);
    EXPECT_EQ(plain.encode().find("channels"), std::string::npos);
    const auto nulled = Spectrogram::decode(
        ExternalOverlayScene(1, replaced(plain.encode(), "\"bins\":[]", "\"channels\":null,\"bins\":[]")));
    ASSERT_TRUE(nulled);
    EXPECT_FALSE(nulled->channels);
}

// ---- VU and goniometer ----

TEST(OverlayAnalysisVuGonio, VuReadings) {
    using V = Vu;
    // Replaces the whole document, and 0 gives one without the readings key, which is allowed
    // although an empty list is not.
    auto count = [](std::size_t n) { return [n](V& v) { v = fx::vuDocument(n); }; };
    // A reading that is unavailable may carry neither dbfs nor clip, while an available one may
    // lack its dbfs. Labels must differ and hold 1 to 32 bytes, and a list, when present, needs 1
    // to 32 readings with at least one available.
    const std::vector<Case<V>> cases = {
        {"readings absent", count(0), true},
        {"readings empty", [](V& v) { v.readings->clear(); }, false},
        {"32 readings", count(32), true},
        {"33 readings", count(33), false},
        {"duplicate label", [](V& v) { v.readings->at(1).label = "C1"; }, false},
        {"label 32 bytes", [](V& v) { v.readings->at(0).label = std::string(32, 'L'); }, true},
        {"label 33 bytes", [](V& v) { v.readings->at(0).label = std::string(33, 'L'); }, false},
        {"empty label", [](V& v) { v.readings->at(0).label.clear(); }, false},
        {"all unavailable",
         [](V& v) {
             // dbfs goes too, because an unavailable reading with a level is refused on its own
             // and would hide the rule under test.
             for (auto& r : *v.readings) r.available = false, r.dbfs.reset();
         },
         false},
        {"one unavailable", [](V& v) { v.readings->at(0).available = false, v.readings->at(0).dbfs.reset(); }, true},
        {"unavailable with dbfs", [](V& v) { v.readings->at(0).available = false; }, false},
        {"unavailable with clip",
         [](V& v) {
             // By position: label, no dbfs, clip set, not available.
             v.readings->at(0) = {"C1", std::nullopt, true, false};
         },
         false},
        {"available without dbfs", [](V& v) { v.readings->at(0).dbfs.reset(); }, true},
        {"available with clip", [](V& v) { v.readings->at(0).clip = true; }, true},
        {"mode heights", [](V& v) { v.mode = "heights"; }, true},
        {"mode LR", [](V& v) { v.mode = "LR"; }, false},
    };
    expectLineCases(cases, fx::vuDocument(3));
    EXPECT_FALSE(Vu::decode(replaced(lineOf(fx::vuDocument(1)), ",\"clip\":false", "")));
}

Goniometer pointsDocument(std::vector<std::uint32_t> ages, std::string sampleEnd = "1000000", double rate = 48000.0) {
    auto g = fx::goniometerDocument(1);
    g.sampleEnd = std::move(sampleEnd);
    g.sampleRate = rate;
    const std::vector<float> zeros(ages.size(), 0.0f);
    g.snapshot.x = fx::packFloats(zeros);
    g.snapshot.y = fx::packFloats(zeros);
    g.snapshot.age = fx::packAges(ages);
    return g;
}

TEST(OverlayAnalysisVuGonio, GoniometerAges) {
    struct AgeCase {
        const char* name;
        Goniometer document;
        bool accepted;
    };
    // An age may be at most the smaller of sampleEnd and 1.5 seconds of samples, rounded up: at
    // 48000 that is 72000, and at 8003 it is 12004.5, so 12005 passes and 12006 does not. Ages
    // fall strictly from point to point and end at 1 or more, so equal neighbours are refused. At
    // 384 kHz even one point of age 1 is refused.
    const std::vector<AgeCase> cases = {
        {"72000 at 48 kHz", pointsDocument({72000}), true},
        {"72001 at 48 kHz", pointsDocument({72001}), false},
        {"sampleEnd 500 bounds", pointsDocument({500}, "500"), true},
        {"above sampleEnd 500", pointsDocument({501}, "500"), false},
        {"1.5 x 8003 rounds up to 12005", pointsDocument({12005}, "1000000", 8003.0), true},
        {"12006 at 8003", pointsDocument({12006}, "1000000", 8003.0), false},
        {"30 20 10", pointsDocument({30, 20, 10}), true},
        {"10 20", pointsDocument({10, 20}), false},
        {"20 20", pointsDocument({20, 20}), false},
        {"age 0", pointsDocument({3, 2, 0}), false},
        {"age 1", pointsDocument({3, 2, 1}), true},
        {"points at 192 kHz", pointsDocument({1}, "1000000", 192000.0), true},
        {"points at 384 kHz", pointsDocument({1}, "1000000", 384000.0), false},
    };
    for (const auto& c : cases) EXPECT_EQ(Goniometer::decode(sceneOf(c.document)).has_value(), c.accepted) << c.name;
    // The same bound read directly: min(72000, 1000000) and then min(72000, 500).
    EXPECT_EQ(pointsDocument({1}).maximumAge(), 72000u);
    EXPECT_EQ(pointsDocument({1}, "500").maximumAge(), 500u);
}

TEST(OverlayAnalysisVuGonio, GoniometerSnapshotShapes) {
    using G = Goniometer;
    auto pointsOf = [](std::size_t n) { return [n](G& g) { g = fx::goniometerDocument(n); }; };
    // A snapshot holds either a reason or all three of x, y and age, not a mixture. A reason has
    // at most 128 bytes and may come at a rate where points are refused. With points, 8192 is the
    // most, and each array has 4 bytes per value: 6 bytes are no whole number of floats. The rows
    // with 63 and 65 values are one off the base's 64.
    const std::vector<Case<G>> cases = {
        {"points", [](G&) {}, true},
        {"8192 points", pointsOf(8192), true},
        {"8193 points (x of 32772 bytes)", pointsOf(8193), false},
        {"reason alone", pointsOf(0), true},
        {"reason at 384 kHz", [](G& g) { g = fx::goniometerDocument(0), g.sampleRate = 384000.0; }, true},
        {"reason and x", [](G& g) { g.snapshot.reason = "No signal"; }, false},
        {"reason and age only",
         [](G& g) { g.snapshot.reason = "No signal", g.snapshot.x.reset(), g.snapshot.y.reset(); }, false},
        {"neither", [](G& g) { g.snapshot.x.reset(), g.snapshot.y.reset(), g.snapshot.age.reset(); }, false},
        {"age missing", [](G& g) { g.snapshot.age.reset(); }, false},
        {"reason 128 bytes", [](G& g) { g = fx::goniometerDocument(0), g.snapshot.reason = std::string(128, 'r'); },
         true},
        {"reason 129 bytes", [](G& g) { g = fx::goniometerDocument(0), g.snapshot.reason = std::string(129, 'r'); },
         false},
        {"empty reason", [](G& g) { g = fx::goniometerDocument(0), g.snapshot.reason = ""; }, false},
        {"input LtRt", [](G& g) { g.snapshot.input = "LtRt"; }, false},
        {"input centreLfe", [](G& g) { g.snapshot.input = "centreLfe"; }, true},
        {"x of 6 bytes", [](G& g) { g.snapshot.x = base64Encode(std::vector<std::uint8_t>(6, 0)); }, false},
        {"y a point short", [](G& g) { g.snapshot.y = fx::packFloats(std::vector<float>(63, 0.0f)); }, false},
        {"age a point long", [](G& g) { g.snapshot.age = fx::packAges(std::vector<std::uint32_t>(65, 1)); }, false},
        {"x infinite",
         [](G& g) {
             // Spoils the last value and leaves the rest finite, so a check that stops early would
             // be caught.
             std::vector<float> x(64, 0.0f);
             x[63] = std::numeric_limits<float>::infinity();
             g.snapshot.x = fx::packFloats(x);
         },
         false},
        {"y NaN",
         [](G& g) {
             std::vector<float> y(64, 0.0f);
             y[0] = std::numeric_limits<float>::quiet_NaN();
             g.snapshot.y = fx::packFloats(y);
         },
         false},
        {"y not base64", [](G& g) { g.snapshot.y->front() = '.'; }, false},
    };
    expectSceneCases(cases, fx::goniometerDocument(64));
}

// ---- downmix and the meter reading ----

TEST(OverlayAnalysisDownmix, SnapshotShapes) {
    using D = Downmix;
    // Either a reason stands alone or there is a measurement, with a meter and two values each in
    // rms and peak; its correlation may be missing. The case of a reason counts. A correlation of
    // 0.0 beside a reason is still a present value and refuses the document. Its range includes
    // both -1 and 1.
    const std::vector<Case<D>> cases = {
        {"measured", [](D&) {}, true},
        {"waiting", [](D& d) { d = fx::downmixDocument(false); }, true},
        {"unavailable", [](D& d) { d = fx::downmixDocument(false), d.snapshot.reason = "Source unavailable"; }, true},
        {"lower case", [](D& d) { d = fx::downmixDocument(false), d.snapshot.reason = "waiting for input"; }, false},
        {"other reason", [](D& d) { d = fx::downmixDocument(false), d.snapshot.reason = "No input"; }, false},
        {"reason and correlation", [](D& d) { d = fx::downmixDocument(false), d.snapshot.correlation = 0.0; }, false},
        {"reason and measurement", [](D& d) { d.snapshot.reason = "Waiting for input"; }, false},
        {"no reason, no meter", [](D& d) { d.snapshot.meter.reset(); }, false},
        {"no rms", [](D& d) { d.snapshot.rms.reset(); }, false},
        {"three peaks", [](D& d) { d.snapshot.peak->push_back(-1.0); }, false},
        {"one rms", [](D& d) { d.snapshot.rms->pop_back(); }, false},
        {"correlation absent", [](D& d) { d.snapshot.correlation.reset(); }, true},
        {"correlation 1", [](D& d) { d.snapshot.correlation = 1.0; }, true},
        {"correlation -1", [](D& d) { d.snapshot.correlation = -1.0; }, true},
        {"correlation 1.0001", [](D& d) { d.snapshot.correlation = 1.0001; }, false},
        {"correlation -1.0001", [](D& d) { d.snapshot.correlation = -1.0001; }, false},
        {"meter 5000 bytes", [](D& d) { d.snapshot.meter = *fx::paddedTo(fx::meterText(), 5000); }, true},
        {"meter 5001 bytes", [](D& d) { d.snapshot.meter = *fx::paddedTo(fx::meterText(), 5001); }, false},
        {"meter not JSON", [](D& d) { d.snapshot.meter = "{\"badge\":"; }, false},
        {"meter for 3 channels", [](D& d) { d.snapshot.meter = fx::meterText(3); }, false},
    };
    expectLineCases(cases, fx::downmixDocument());
    // peak [null, -12.5] and includeLFE required.
    const std::string line = lineOf(fx::downmixDocument());
    // A missing peak is written as null and not dropped, so that -12.5 stays in the second place.
    EXPECT_NE(line.find("\"peak\":[null,-12.5]"), std::string::npos);
    EXPECT_FALSE(Downmix::decode(replaced(line, "\"includeLFE\":false,", "")));
}

TEST(OverlayAnalysisDownmix, MeterTextKeptAsReceived) {
    // Unknown keys and "settings" pass the check and stay in the text.
    auto d = fx::downmixDocument();
    d.snapshot.meter = replaced(fx::meterText(), "\"settings\":", "\"extra\":[1,{}],\"settings\":");
    const auto back = Downmix::decode(lineOf(d));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->snapshot.meter, d.snapshot.meter);
    // The meter is a JSON text inside a JSON string, hence the escaped quotes.
    EXPECT_NE(back->encode().find("\\\"extra\\\":[1,{}]"), std::string::npos);
}

TEST(OverlayAnalysisDownmix, MeterCheck) {
    // decodes says whether the text can be read at all, with its required keys and value types;
    // valid says whether lengths and counts suit two channels. Where decodes is false, valid has
    // to be false too, as it is also the expected outcome for the whole document.
    struct MeterCase {
        const char* name;
        std::string from, to;
        bool decodes, valid;
    };
    const std::string zones = "[\"#203040\",\"#2a8a3a\",\"#c8b020\",\"#d07020\",\"#d02020\"]";
    // Integer ranges are a matter of reading: events holds 0 to 4294967295, so 2^32 fails to
    // decode, as does 256 in availability. The lengths of the level lists, the badge and the
    // readout label are a matter of valid. Three labels pass for two channels, since this check
    // does not hold the labels to the channel count.
    const std::vector<MeterCase> cases = {
        {"valid", "", "", true, true},
        {"four zone colours", zones, "[\"a\",\"b\",\"c\",\"d\"]", true, false},
        {"empty zone colour", "\"#d02020\"", "\"\"", true, false},
        {"empty badge", "\"EBU +9\"", "\"\"", true, false},
        {"64-byte badge", "\"EBU +9\"", "\"" + std::string(64, 'b') + "\"", true, true},
        {"65-byte badge", "\"EBU +9\"", "\"" + std::string(65, 'b') + "\"", true, false},
        {"33-byte readout label", "\"dBFS\"", "\"" + std::string(33, 'd') + "\"", true, false},
        {"empty ppm type", "\"IIa\"", "\"\"", true, false},
        {"three clip LEDs", "[false,false]", "[false,false,true]", true, false},
        {"one event", "\"events\":[0,0]", "\"events\":[0]", true, false},
        {"one weighted rms", "\"weighted\":{\"rms\":[-18.5,-18.5]}", "\"weighted\":{\"rms\":[-18.5]}", true, false},
        {"no weighted", ",\"weighted\":{\"rms\":[-18.5,-18.5]}", "", true, true},
        {"weighted without rms", "\"weighted\":{\"rms\":[-18.5,-18.5]}", "\"weighted\":{}", false, false},
        {"no labels or availability", "\"labels\":[\"C1\",\"C2\"],\"availability\":[1,1],", "", true, true},
        {"availability 256", "\"availability\":[1,1]", "\"availability\":[1,256]", false, false},
        {"three labels", "[\"C1\",\"C2\"]", "[\"C1\",\"C2\",\"C3\"]", true, true},
        {"one ppm2", "\"ppm2\":[-18.5,-18.5]", "\"ppm2\":[-18.5]", true, false},
        {"rmsMaxMarker of 3", "\"rmsMaxMarker\":[-18.5,-18.5]", "\"rmsMaxMarker\":[-18.5,-18.5,null]", true, false},
        {"null peak hold", "\"peakHold\":[-18.5,-18.5]", "\"peakHold\":[null,null]", true, true},
        {"events -1", "\"events\":[0,0]", "\"events\":[0,-1]", false, false},
        {"events 2^32", "\"events\":[0,0]", "\"events\":[4294967296,0]", false, false},
        {"events 2^32-1", "\"events\":[0,0]", "\"events\":[4294967295,0]", true, true},
        {"events real", "\"events\":[0,0]", "\"events\":[0,1.0]", false, false},
        {"no ppmType", ",\"ppmType\":\"IIa\"", "", false, false},
        {"clipLed not boolean", "\"clipLed\":[false,false]", "\"clipLed\":[false,0]", false, false},
        {"main missing kRms", "\"kRms\":[-18.5,-18.5],", "", false, false},
    };
    for (const auto& c : cases) {
        // The first row names nothing to search for and takes the text as it is.
        const std::string text = c.from.empty() ? fx::meterText() : replaced(fx::meterText(), c.from, c.to);
        const auto meter = Downmix::Meter::decode(text);
        EXPECT_EQ(meter.has_value(), c.decodes) << c.name;
        if (meter) {
            EXPECT_EQ(meter->valid(2), c.valid) << c.name;
        }
        // The same text once more inside a document, whose decoder must reach the verdict of
        // decode and valid(2) together.
        auto d = fx::downmixDocument();
        d.snapshot.meter = text;
        EXPECT_EQ(Downmix::decode(lineOf(d)).has_value(), c.valid) << c.name;
    }
    // The check takes the channel count it is given.
    const auto three = Downmix::Meter::decode(fx::meterText(3));
    ASSERT_TRUE(three);
    EXPECT_TRUE(three->valid(3));
    EXPECT_FALSE(three->valid(2));
    EXPECT_EQ(Downmix::Meter::decode(fx::meterText())->events, (std::vector<std::uint32_t>{0, 0}));
}

// ---- spatial ----

TEST(OverlayAnalysisSpatial, SettingsAndSampleEnd) {
    // Dropping the field keeps the rules that tie it to sampleEnd out of a row. With a field,
    // sampleEnd must reach fftSize, so for 8192 an end of 8192 passes and 8191 fails; without one
    // 8191 is fine. A phase needs more: for fftSize 2048 even an empty one is refused at 3000 and
    // accepted at 4096, so the rows about the field's own limit reset it.
    const std::vector<Case<Spatial>> cases{
        {"no field", [](Spatial& s) { s.field.reset(); }, true},
        {"fft 1024", [](Spatial& s) { s.field.reset(), s.fftSize = 1024; }, false},
        {"fft 3000", [](Spatial& s) { s.field.reset(), s.fftSize = 3000; }, false},
        {"fft 32768", [](Spatial& s) { s.field.reset(), s.fftSize = 32768; }, false},
        {"window Hann", [](Spatial& s) { s.field.reset(), s.window = "Hann"; }, false},
        {"window kaiser", [](Spatial& s) { s.window = "kaiser"; }, false},
        {"fft 8192 end 8192", [](Spatial& s) { s.fftSize = 8192, s.sampleEnd = "8192", s.field->phase.reset(); }, true},
        {"fft 8192 end 8191", [](Spatial& s) { s.fftSize = 8192, s.sampleEnd = "8191", s.field->phase.reset(); },
         false},
        {"no field, end below fft", [](Spatial& s) { s.fftSize = 8192, s.sampleEnd = "8191", s.field.reset(); }, true},
        {"fft 2048 end 3000", [](Spatial& s) { s.fftSize = 2048, s.sampleEnd = "3000", s.field->phase.reset(); }, true},
        {"fft 2048 end 3000 phase {}",
         [](Spatial& s) { s.fftSize = 2048, s.sampleEnd = "3000", s.field->phase.emplace(); }, false},
        {"fft 2048 end 4096 phase {}",
         [](Spatial& s) { s.fftSize = 2048, s.sampleEnd = "4096", s.field->phase.emplace(); }, true},
        {"phase front 1 rear -1",
         [](Spatial& s) {
             // The four places are front, side, rear and heights, and {} leaves one absent. Both
             // ends of -1 to 1 are allowed.
             s.field->phase = Spatial::Field::Phase{1.0, {}, -1.0, {}};
         },
         true},
        {"phase side 1.0000001",
         [](Spatial& s) {
             s.field->phase = Spatial::Field::Phase{{}, 1.0000001, {}, {}};
         },
         false},
        {"phase heights -1.5",
         [](Spatial& s) {
             s.field->phase = Spatial::Field::Phase{{}, {}, {}, -1.5};
         },
         false},
        {"version 2", [](Spatial& s) { s.version = 2; }, false},
    };
    expectSceneCases(cases, fx::spatialDocument());
}

TEST(OverlayAnalysisSpatial, LabelsAndContributors) {
    // Lifts a change of the field to a change of the document. It dereferences s.field, so the
    // base must have one.
    auto f = [](auto change) { return [=](Spatial& s) { change(*s.field); }; };
    using F = Spatial::Field;
    // Contributors must be distinct and taken from the labels, and they come together with
    // fullMix: either both or neither. The auxiliary trace follows the same pairing for its own
    // contributors and power, but its contributor names, such as M, need not be labels. Label
    // limits are 32 entries of at most 32 bytes.
    const std::vector<Case<Spatial>> cases{
        {"no labels", f([](F& x) { x.labels.clear(), x.contributors.clear(), x.fullMix.reset(); }), false},
        {"32 labels", [](Spatial& s) { s = fx::spatialDocument(32, 4); }, true},
        {"33 labels", [](Spatial& s) { s = fx::spatialDocument(33, 4); }, false},
        {"32-byte label", f([](F& x) { x.labels[1] = std::string(32, 'L'); }), true},
        {"33-byte label", f([](F& x) { x.labels[1] = std::string(33, 'L'); }), false},
        {"labels L, L", f([](F& x) {
             x.labels = {"L", "L"}, x.contributors = {"L"};
         }),
         false},
        {"contributor L of L, R", f([](F& x) {
             // Two names replace the base's two, so the packed powers still fit; the contributors
             // have to change with them, as the old name is no longer a label.
             x.labels = {"L", "R"}, x.contributors = {"L"};
         }),
         true},
        {"contributors without fullMix", f([](F& x) { x.fullMix.reset(); }), false},
        {"no contributors with fullMix", f([](F& x) { x.contributors.clear(); }), false},
        {"no contributors, no fullMix", f([](F& x) { x.contributors.clear(), x.fullMix.reset(); }), true},
        {"contributor not a label", f([](F& x) {
             x.labels = {"L", "R"}, x.contributors = {"C"};
         }),
         false},
        {"repeated contributor", f([](F& x) {
             x.contributors = {"C1", "C1"};
         }),
         false},
        {"auxiliary mid, no contributors", f([](F& x) {
             x.auxiliary = F::Auxiliary{"mid", {}, {}};
         }),
         true},
        {"auxiliary mid with M", f([](F& x) {
             // Ten doubles, one for each band of the base document; the row with nine below is one
             // short.
             x.auxiliary = F::Auxiliary{"mid", {"M"}, fx::packDoubles(std::vector<double>(10, 1.0))};
         }),
         true},
        {"auxiliary M without power", f([](F& x) {
             x.auxiliary = F::Auxiliary{"mid", {"M"}, {}};
         }),
         false},
        {"auxiliary power without contributors", f([](F& x) {
             x.auxiliary = F::Auxiliary{"mid", {}, fx::packDoubles(std::vector<double>(10, 1.0))};
         }),
         false},
        {"auxiliary power short", f([](F& x) {
             x.auxiliary = F::Auxiliary{"side", {"S"}, fx::packDoubles(std::vector<double>(9, 1.0))};
         }),
         false},
        {"auxiliary fullMix", f([](F& x) {
             x.auxiliary = F::Auxiliary{"fullMix", {}, {}};
         }),
         false},
        {"auxiliary unknown", f([](F& x) {
             x.auxiliary = F::Auxiliary{"centre", {}, {}};
         }),
         false},
        {"auxiliary repeated contributor", f([](F& x) {
             x.auxiliary = F::Auxiliary{"mid", {"M", "M"}, fx::packDoubles(std::vector<double>(10, 1.0))};
         }),
         false},
    };
    expectSceneCases(cases, fx::spatialDocument());
}

TEST(OverlayAnalysisSpatial, PackedArrays) {
    auto f = [](auto change) { return [=](Spatial& s) { change(*s.field); }; };
    using F = Spatial::Field;
    // The band count sets the size of the other arrays, so they are rebuilt to fit: one power per
    // label and band, one fullMix value per band, and no coherent. For 100, 100 that makes 6
    // powers and 2 fullMix values. The factor 3 belongs to the base of three labels.
    auto centres = [](std::vector<double> hz) {
        return [=](Spatial& s) {
            s.field->centres = fx::packDoubles(hz);
            s.field->powers = fx::packDoubles(std::vector<double>(3 * hz.size(), 0.25));
            s.field->fullMix = fx::packDoubles(std::vector<double>(hz.size(), 0.25));
            s.field->coherent.reset();
        };
    };
    // Centres must rise strictly and stay above 0; 384000 is accepted and 500000 refused. The base
    // has 3 labels and 10 bands, so powers holds 30 doubles or 240 bytes, and the rows of 232 and
    // 248 bytes are one value off. The coherent row has 11 values for the 10 bands.
    const std::vector<Case<Spatial>> cases{
        {"valid", [](Spatial&) {}, true},
        {"centres 0 bytes", f([](F& x) { x.centres = ""; }), false},
        {"centres 12 bytes", f([](F& x) { x.centres = base64Encode(std::vector<std::uint8_t>(12, 0x40)); }), false},
        {"centres 33 bands (264 bytes)", centres(std::vector<double>(33, 1.0)), false},
        {"centres 100, 100", centres({100.0, 100.0}), false},
        {"centres 0, 50", centres({0.0, 50.0}), false},
        {"centres 500000", centres({500000.0}), false},
        {"centres 384000", centres({384000.0}), true},
        {"powers 232 bytes", f([](F& x) { x.powers = fx::packDoubles(std::vector<double>(29, 0.25)); }), false},
        {"powers 248 bytes", f([](F& x) { x.powers = fx::packDoubles(std::vector<double>(31, 0.25)); }), false},
        {"powers negative", f([](F& x) {
             std::vector<double> p(30, 0.25);
             p[17] = -0.5;
             x.powers = fx::packDoubles(p);
         }),
         false},
        {"powers infinite", f([](F& x) {
             std::vector<double> p(30, 0.25);
             p[29] = std::numeric_limits<double>::infinity();
             x.powers = fx::packDoubles(p);
         }),
         false},
        {"powers negative zero", f([](F& x) {
             std::vector<double> p(30, 0.25);
             p[0] = -0.0;
             x.powers = fx::packDoubles(p);
         }),
         true},
        {"coherent one too many", f([](F& x) { x.coherent = fx::packDoubles(std::vector<double>(11, 0.1)); }), false},
        {"fullMix negative", f([](F& x) { x.fullMix = fx::packDoubles(std::vector<double>(10, -1.0)); }), false},
        {"centres without padding", f([](F& x) {
             // One double is 8 bytes and encodes to 12 characters, of which the last is padding;
             // pop_back removes that and no data.
             x.centres = fx::packDoubles(std::vector<double>{100.0});
             x.centres.pop_back();
         }),
         false},
        {"powers with a line break", f([](F& x) { x.powers.insert(4, "\n"); }), false},
    };
    expectSceneCases(cases, fx::spatialDocument(3, 10));
    // Only "coherent" beside the required keys.
    auto bare = fx::spatialDocument(3, 10);
    // contributors and fullMix have to go together, as one without the other is refused.
    bare.field->contributors.clear();
    bare.field->fullMix.reset();
    bare.field->phase.reset();
    EXPECT_TRUE(Spatial::decode(sceneOf(bare)));
}

TEST(OverlayAnalysisSpatial, EncodesKeysInOrderLeavingAbsentOut) {
    auto s = fx::spatialDocument(2, 2);
    // No power here, so the text below has the empty contributors list but no power key: an empty
    // list is written, an absent value is not.
    s.field->auxiliary = Spatial::Field::Auxiliary{"mid", {}, {}};
    const std::string json = s.encode();
    EXPECT_NE(json.find("\"sampleRate\":48000,\"fftSize\":4096,\"window\":\"hann\",\"field\":{\"labels\":[\"C1\","
                        "\"C2\"],\"contributors\":[\"C1\"],\"centres\":"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(",\"auxiliary\":{\"key\":\"mid\",\"contributors\":[]},\"phase\":{\"front\":0.5}}}"),
              std::string::npos)
        << json;
    const auto back = Spatial::decode(sceneOf(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// ---- vectorscope ----

TEST(OverlayAnalysisVectorscope, ReasonSnapshot) {
    // Fills the snapshot by position: source, axis, persistence, autoGain, visualGain, reason,
    // then x, y and segments left absent. Rows that call it start from a valid document with a
    // reason, whatever base the table has.
    auto reasoned = [](Vectorscope& v) {
        v = fx::vectorscopeDocument(0);
        v.snapshot = {"ltRt", "xy", 1.0, false, 2.5, "Source unavailable", {}, {}, {}};
    };
    // As with the goniometer, a rate of 384 kHz is fine for a reason and refused for a trace.
    // Persistence may not leave the range of 0 to 1, and the gain must be above 0. Rows that do
    // not call reasoned edit the base with 16 points, so they test the trace form.
    const std::vector<Case<Vectorscope>> cases{
        {"reason", reasoned, true},
        {"reason and x", [&](Vectorscope& v) { reasoned(v), v.snapshot.x = fx::packFloats({0.0f}); }, false},
        {"other reason", [&](Vectorscope& v) { reasoned(v), v.snapshot.reason = "No signal"; }, false},
        {"reason at 384 kHz", [&](Vectorscope& v) { reasoned(v), v.sampleRate = 384000.0; }, true},
        {"trace at 384 kHz", [](Vectorscope& v) { v.sampleRate = 384000.0; }, false},
        {"trace at 192 kHz", [](Vectorscope& v) { v.sampleRate = 192000.0; }, true},
        {"persistence 1.01", [](Vectorscope& v) { v.snapshot.persistence = 1.01; }, false},
        {"persistence -0.01", [](Vectorscope& v) { v.snapshot.persistence = -0.01; }, false},
        {"gain 0", [](Vectorscope& v) { v.snapshot.visualGain = 0.0; }, false},
        {"gain -1", [](Vectorscope& v) { v.snapshot.visualGain = -1.0; }, false},
        {"axis MS", [](Vectorscope& v) { v.snapshot.axis = "MS"; }, false},
        {"source left", [](Vectorscope& v) { v.snapshot.source = "left"; }, false},
        {"no segments", [](Vectorscope& v) { v.snapshot.segments.reset(); }, false},
        {"version 2", [](Vectorscope& v) { v.version = 2; }, false},
    };
    expectSceneCases(cases, fx::vectorscopeDocument(16));
}

TEST(OverlayAnalysisVectorscope, TracePointsAndRuns) {
    auto points = [](std::size_t n, float value = 0.25f) { return fx::packFloats(std::vector<float>(n, value)); };
    // x and y get the same number of points, and starts lists the index where each run begins.
    // Some rows call the result with (v) and then change one more thing.
    auto trace = [&](std::size_t n, std::vector<std::uint16_t> starts) {
        return [=](Vectorscope& v) {
            v.snapshot.x = points(n);
            v.snapshot.y = points(n);
            v.snapshot.segments = fx::packSegments(starts);
        };
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The number of points allowed depends on persistence: 8192 at the fixture's 0.15 and 65536 at
    // 0.16. Run starts begin with 0, rise strictly and stay below the point count, so for 9 points
    // 8 is the last possible start and 9 is refused. A run of one point is allowed, as 0, 8 shows.
    const std::vector<Case<Vectorscope>> cases{
        {"8192 at 0.15", trace(8192, {0}), true},
        {"8193 at 0.15", trace(8193, {0}), false},
        {"65536 at 0.16",
         [&](Vectorscope& v) {
             // 65535 is the last index of 65536 points and also the greatest value of a 16-bit
             // start.
             trace(65536, {0, 65535})(v), v.snapshot.persistence = 0.16;
         },
         true},
        {"65537 at 0.16", [&](Vectorscope& v) { trace(65537, {0})(v), v.snapshot.persistence = 0.16; }, false},
        {"one point", trace(1, {0}), true},
        {"two runs for one point", trace(1, {0, 1}), false},
        {"segments 0,5,5", trace(9, {0, 5, 5}), false},
        {"segments 0,9 with 9 points", trace(9, {0, 9}), false},
        {"segments 0,8 with 9 points", trace(9, {0, 8}), true},
        {"segments not from 0", trace(9, {1, 5}), false},
        {"y shorter", [&](Vectorscope& v) { trace(9, {0})(v), v.snapshot.y = points(8); }, false},
        {"odd segment bytes",
         [&](Vectorscope& v) {
             // Three bytes are one and a half starts.
             trace(9, {0})(v), v.snapshot.segments = base64Encode(std::vector<std::uint8_t>{0, 0, 0});
         },
         false},
        {"NaN in x",
         [&](Vectorscope& v) {
             trace(9, {0})(v), v.snapshot.x = fx::packFloats({0, 0, nan, 0, 0, 0, 0, 0, 0});
         },
         false},
        {"infinity in y",
         [&](Vectorscope& v) {
             trace(2, {0})(v), v.snapshot.y = fx::packFloats({0, std::numeric_limits<float>::infinity()});
         },
         false},
        {"x not base64", [&](Vectorscope& v) { trace(2, {0})(v), v.snapshot.x = "AAAA AAAA"; }, false},
    };
    expectSceneCases(cases, fx::vectorscopeDocument(16));
}

TEST(OverlayAnalysisVectorscope, EncodesKeysInOrder) {
    const auto v = fx::vectorscopeDocument(0);
    // A document with a reason ends there: no x, y or segments keys follow. The gain of 2 is
    // written without a fraction.
    EXPECT_NE(v.encode().find("\"snapshot\":{\"source\":\"front\",\"axis\":\"ms\",\"persistence\":0.15,"
                              "\"autoGain\":true,\"visualGain\":2,\"reason\":\"Waiting for signal\"}}"),
              std::string::npos)
        << v.encode();
    const auto trace = fx::vectorscopeDocument(300);
    const auto back = Vectorscope::decode(sceneOf(trace));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, trace);
}

// ---- bridge ----

TEST(OverlayAnalysisBridge, RowsAndUids) {
    // One to 16 rows are allowed. A uid has at most 256 bytes, refuses control characters such as
    // tab and DEL, and must differ from the others byte for byte, so one trailing space is enough.
    // The last row relies on the fixed revision of 1, which a serial of "2" does not match.
    const std::vector<Case<Bridge>> cases{
        {"valid", [](Bridge&) {}, true},
        {"no rows", [](Bridge& b) { b.rows.clear(); }, false},
        {"16 rows", [](Bridge& b) { b = fx::bridgeDocument(16); }, true},
        {"17 rows", [](Bridge& b) { b = fx::bridgeDocument(17); }, false},
        {"same uid", [](Bridge& b) { b.rows[1].uid = b.rows[0].uid; }, false},
        {"uid 256 bytes", [](Bridge& b) { b.rows[0].uid = std::string(256, 'u'); }, true},
        {"uid 257 bytes", [](Bridge& b) { b.rows[0].uid = std::string(257, 'u'); }, false},
        {"uid empty", [](Bridge& b) { b.rows[0].uid = ""; }, false},
        {"uid with tab", [](Bridge& b) { b.rows[0].uid = "a\tb"; }, false},
        {"uid with DEL", [](Bridge& b) { b.rows[0].uid = "a\x7f"; }, false},
        {"uid byte-distinct", [](Bridge& b) { b.rows[1].uid = b.rows[0].uid + " "; }, true},
        {"even epoch", [](Bridge& b) { b.epoch = "4"; }, false},
        {"scene 0", [](Bridge& b) { b.scene = "0"; }, false},
        {"version 2", [](Bridge& b) { b.version = 2; }, false},
        {"serial not the revision", [](Bridge& b) { b.serial = "2"; }, false},
    };
    expectSceneCases(cases, fx::bridgeDocument(4));
    // The document carries no analysis envelope keys of its own.
    EXPECT_EQ(fx::bridgeDocument(1).encode().find("sampleRate"), std::string::npos);
}

TEST(OverlayAnalysisBridge, RouteGrammar) {
    // A route has a fixed beginning, a kind, for which m, g and s pass, and a name of 1 to 128
    // characters, parted by bars. The name may hold letters, digits and the signs in a-b.c_d:9Z,
    // but no space and no further bar.
    const std::vector<std::pair<std::string, bool>> routes{
        {"kirvo:connect:shared|m|main", true},
        {"kirvo:connect:shared|g|a-b.c_d:9Z", true},
        {"kirvo:connect:shared|s|" + std::string(128, 'x'), true},
        {"kirvo:connect:shared|s|" + std::string(129, 'x'), false},
        {"kirvo:connect:shared|x|main", false},
        {"kirvo:connect:shared|m|", false},
        {"kirvo:connect:shared|m|a b", false},
        {"kirvo:connect:shared|m|a|b", false},
        {"kirvo:connect:shared|mm|main", false},
        {"kirvo:connect:shared||main", false},
        {"kirvo:connect:lan|m|main", false},
        {"kirvo:connect:shared|m", false},
    };
    for (const auto& [route, ok] : routes) {
        EXPECT_EQ(Bridge::isValidRoute(route), ok) << route;
        // Row 2 is valid with no route at all, but a route that is present has to keep the
        // grammar. Each route is thus judged twice, by the function and by the decoder.
        auto b = fx::bridgeDocument(3);
        b.rows[2].route = route; // on a waiting row too
        EXPECT_EQ(Bridge::decode(sceneOf(b)).has_value(), ok) << route;
    }
}

// An available row needs route, sampleEnd and meter and may not give a reason. A waiting one needs
// a reason, of at most 64 bytes, and may have neither sampleEnd nor meter. The unavailable status
// passes with the same keys as waiting. sampleEnd keeps its range of 1 to 2^53 - 1.
TEST(OverlayAnalysisBridge, StatusKeys) {
    // Row 0 is available, row 2 waiting.
    const std::vector<Case<Bridge>> cases{
        {"available without route", [](Bridge& b) { b.rows[0].route.reset(); }, false},
        {"available with reason", [](Bridge& b) { b.rows[0].reason = "x"; }, false},
        {"available without sampleEnd", [](Bridge& b) { b.rows[0].sampleEnd.reset(); }, false},
        {"available sampleEnd 0", [](Bridge& b) { b.rows[0].sampleEnd = "0"; }, false},
        {"available sampleEnd 2^53", [](Bridge& b) { b.rows[0].sampleEnd = "9007199254740992"; }, false},
        {"available without meter", [](Bridge& b) { b.rows[0].meter.reset(); }, false},
        {"waiting empty reason", [](Bridge& b) { b.rows[2].reason = ""; }, false},
        {"waiting 64-byte reason", [](Bridge& b) { b.rows[2].reason = std::string(64, 'r'); }, true},
        {"waiting 65-byte reason", [](Bridge& b) { b.rows[2].reason = std::string(65, 'r'); }, false},
        {"waiting without reason", [](Bridge& b) { b.rows[2].reason.reset(); }, false},
        {"waiting with meter", [](Bridge& b) { b.rows[2].meter = fx::meterText(2); }, false},
        {"waiting with sampleEnd", [](Bridge& b) { b.rows[2].sampleEnd = "1"; }, false},
        {"unavailable", [](Bridge& b) { b.rows[2].status = "unavailable"; }, true},
        {"other status", [](Bridge& b) { b.rows[2].status = "Waiting"; }, false},
    };
    expectSceneCases(cases, fx::bridgeDocument(3));
}

TEST(OverlayAnalysisBridge, MeterReading) {
    const std::string meter = fx::meterText(2);
    auto padded = [&](std::size_t bytes) { // pad inside the ignored "settings" object
        // Removing ebu takes 3 bytes away and the run of e puts bytes - meter.size() + 3 in, so
        // the result has exactly the wanted size: a text of 1000 bytes would get 11003 letters to
        // reach 12000.
        return replaced(meter, "\"scale\":\"ebu\"", "\"scale\":\"" + std::string(bytes - meter.size() + 3, 'e') + "\"");
    };
    // The bridge has its own limits for a meter: 12000 bytes, against 5000 in the downmix, and 16
    // labels. The labels set the channel count here, so they are required and must differ, and the
    // availability and level lists need one entry for each. Availability is 0 or 1; a 2 is
    // refused.
    const std::vector<Case<Bridge>> cases{
        {"12000 bytes", [&](Bridge& b) { b.rows[0].meter = padded(12000); }, true},
        {"12001 bytes", [&](Bridge& b) { b.rows[0].meter = padded(12001); }, false},
        {"16 labels", [](Bridge& b) { b.rows[0].meter = fx::meterText(16); }, true},
        {"17 labels", [](Bridge& b) { b.rows[0].meter = fx::meterText(17); }, false},
        {"equal labels", [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"C2\"", "\"C1\""); }, false},
        {"33-byte label",
         [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"C2\"", "\"" + std::string(33, 'L') + "\""); }, false},
        {"availability short",
         [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"availability\":[1,1]", "\"availability\":[1]"); },
         false},
        {"availability 2",
         [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"availability\":[1,1]", "\"availability\":[1,2]"); },
         false},
        {"availability 0",
         [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"availability\":[1,1]", "\"availability\":[0,1]"); },
         true},
        {"no labels", [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"labels\":[\"C1\",\"C2\"],", ""); }, false},
        {"levels for one channel",
         [&](Bridge& b) { b.rows[0].meter = replaced(meter, "\"peak\":[-18.5,-18.5]", "\"peak\":[-18.5]"); }, false},
    };
    expectSceneCases(cases, fx::bridgeDocument(1));
}

TEST(OverlayAnalysisBridge, EncodesKeysInOrderWithMeterAsText) {
    const auto b = fx::bridgeDocument(3);
    const std::string json = b.encode();
    EXPECT_TRUE(json.starts_with("{\"version\":1,\"epoch\":\"3\",\"scene\":\"1\",\"serial\":\"1\",\"rows\":[{\"uid\":"))
        << json;
    EXPECT_NE(json.find("{\"uid\":\"source-3\",\"status\":\"waiting\",\"reason\":\"Waiting for the room\"}"),
              std::string::npos)
        << json;
    // The meter stands as an escaped string and not as a nested object, so its text comes back
    // unchanged.
    EXPECT_NE(json.find("\"sampleEnd\":\"96000\",\"meter\":\"{\\\"labels\\\""), std::string::npos) << json;
    const auto back = Bridge::decode(sceneOf(b));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, b);
    EXPECT_EQ(back->rows[0].meter, fx::meterText(2));
    EXPECT_EQ(back->publicationEpoch(), 3u);
    EXPECT_EQ(back->publicationSerial(), 1u);
}

// ---- correlation ----

TEST(OverlayAnalysisCorrelation, EnvelopeAndSnapshotBounds) {
    // The limits differ from those of the spectrum: the rate may run from 1000 to 768000. The
    // window is 0.05 to 1 second and the threshold -99 to -30 dB, ends included. The snapshot must
    // list six groups with fixed names in a fixed order, so five, seven, a swap or a capital
    // letter each refuse it.
    const std::vector<Case<Correlation>> cases{
        {"valid", [](Correlation&) {}, true},
        {"rate 999", [](Correlation& c) { c.sampleRate = 999.0; }, false},
        {"rate 1000", [](Correlation& c) { c.sampleRate = 1000.0; }, true},
        {"rate 768000", [](Correlation& c) { c.sampleRate = 768000.0; }, true},
        {"rate 768001", [](Correlation& c) { c.sampleRate = 768001.0; }, false},
        {"window 0.05", [](Correlation& c) { c.snapshot.integrationSeconds = 0.05; }, true},
        {"window 1", [](Correlation& c) { c.snapshot.integrationSeconds = 1.0; }, true},
        {"window 0.04", [](Correlation& c) { c.snapshot.integrationSeconds = 0.04; }, false},
        {"window 1.5", [](Correlation& c) { c.snapshot.integrationSeconds = 1.5; }, false},
        {"threshold -99", [](Correlation& c) { c.snapshot.minLevelDb = -99.0; }, true},
        {"threshold -30", [](Correlation& c) { c.snapshot.minLevelDb = -30.0; }, true},
        {"threshold -100", [](Correlation& c) { c.snapshot.minLevelDb = -100.0; }, false},
        {"threshold -29", [](Correlation& c) { c.snapshot.minLevelDb = -29.0; }, false},
        {"groups reordered", [](Correlation& c) { std::swap(c.snapshot.groups[0], c.snapshot.groups[1]); }, false},
        {"five groups", [](Correlation& c) { c.snapshot.groups.pop_back(); }, false},
        {"seven groups", [](Correlation& c) { c.snapshot.groups.push_back(c.snapshot.groups[1]); }, false},
        {"Front", [](Correlation& c) { c.snapshot.groups[0].name = "Front"; }, false},
        {"serial 0", [](Correlation& c) { c.serial = "0"; }, false},
    };
    expectLineCases(cases, fx::correlationDocument());
    // The "1" of the header is the version: the line carries no "version" key.
    EXPECT_EQ(lineOf(fx::correlationDocument()).find("version"), std::string::npos);
    EXPECT_TRUE(Correlation::isCorrelation("CORRELATION\t2\t{}"));
    EXPECT_FALSE(Correlation::decode(replaced(lineOf(fx::correlationDocument()), "CORRELATION\t1", "CORRELATION\t2")));
}

// An unavailable group must have a count of 0, not be frozen and give no correlation, though a
// power is tolerated. An available group may count samples and still have no correlation. Powers
// and rms values may not be negative, the count ends at 768000, and a reason has at most 48 bytes.
TEST(OverlayAnalysisCorrelation, GroupRules) {
    // Group 0 "front" is read, 4 "heights" unavailable, 1 "sides" available without a reading.
    const std::vector<Case<Correlation>> cases{
        {"unavailable count 1", [](Correlation& c) { c.snapshot.groups[4].count = 1; }, false},
        {"unavailable frozen", [](Correlation& c) { c.snapshot.groups[4].frozen = true; }, false},
        {"unavailable correlation 0", [](Correlation& c) { c.snapshot.groups[4].correlation = 0.0; }, false},
        {"unavailable with powers", [](Correlation& c) { c.snapshot.groups[4].midPower = 0.0; }, true},
        {"available count 500", [](Correlation& c) { c.snapshot.groups[1].count = 500; }, true},
        {"available frozen", [](Correlation& c) { c.snapshot.groups[0].frozen = true; }, true},
        {"correlation 1.0000001", [](Correlation& c) { c.snapshot.groups[0].correlation = 1.0000001; }, false},
        {"correlation -1", [](Correlation& c) { c.snapshot.groups[0].correlation = -1.0; }, true},
        {"count 768000", [](Correlation& c) { c.snapshot.groups[0].count = 768000; }, true},
        {"count 768001", [](Correlation& c) { c.snapshot.groups[0].count = 768001; }, false},
        {"count -1", [](Correlation& c) { c.snapshot.groups[0].count = -1; }, false},
        {"reason 48 bytes", [](Correlation& c) { c.snapshot.groups[4].reason = std::string(48, 'r'); }, true},
        {"reason 49 bytes", [](Correlation& c) { c.snapshot.groups[4].reason = std::string(49, 'r'); }, false},
        {"reason empty", [](Correlation& c) { c.snapshot.groups[4].reason = ""; }, true},
        {"midPower 0", [](Correlation& c) { c.snapshot.groups[0].midPower = 0.0; }, true},
        {"rmsL -0.001", [](Correlation& c) { c.snapshot.groups[0].rmsL = -0.001; }, false},
        {"rmsR -0.001", [](Correlation& c) { c.snapshot.groups[0].rmsR = -0.001; }, false},
        {"sidePower -0.001", [](Correlation& c) { c.snapshot.groups[0].sidePower = -0.001; }, false},
    };
    expectLineCases(cases, fx::correlationDocument());
    const std::string line = lineOf(fx::correlationDocument());
    EXPECT_FALSE(Correlation::decode(replaced(line, "\"count\":2400", "\"count\":2400.0")));
    // Absent readings leave no keys, while frozen and count are written even at false and 0.
    EXPECT_NE(line.find("{\"name\":\"heights\",\"available\":false,\"reason\":\"role-missing\",\"frozen\":false,"
                        "\"count\":0}"),
              std::string::npos)
        << line;
    const auto back = Correlation::decode(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, fx::correlationDocument());
}

// ---- meter view ----

TEST(OverlayAnalysisMeterView, SnapshotRules) {
    const std::string meter = fx::meterText(2);
    // clearSerial is a canonical decimal that may be 0, as in the fixture, unlike a document's
    // serial. The configuration is measured, up to 3000 bytes, but need not be JSON, so a lone
    // brace passes. Meter labels go up to 32 with at most 24 bytes each and may repeat here, which
    // the bridge refuses; availability is required and refuses a 2.
    const std::vector<Case<MeterView>> cases{
        {"valid", [](MeterView&) {}, true},
        {"clearSerial 00", [](MeterView& m) { m.snapshot.clearSerial = "00"; }, false},
        {"clearSerial -1", [](MeterView& m) { m.snapshot.clearSerial = "-1"; }, false},
        {"clearSerial 5", [](MeterView& m) { m.snapshot.clearSerial = "5"; }, true},
        {"configuration 3000", [](MeterView& m) { m.snapshot.configuration = std::string(3000, 'c'); }, true},
        {"configuration 3001", [](MeterView& m) { m.snapshot.configuration = std::string(3001, 'c'); }, false},
        {"configuration not JSON", [](MeterView& m) { m.snapshot.configuration = "{"; }, true},
        {"32 labels", [](MeterView& m) { m.snapshot.meter = fx::meterText(32); }, true},
        {"33 labels", [](MeterView& m) { m.snapshot.meter = fx::meterText(33); }, false},
        {"24-byte label",
         [&](MeterView& m) { m.snapshot.meter = replaced(meter, "\"C2\"", "\"" + std::string(24, 'L') + "\""); }, true},
        {"25-byte label",
         [&](MeterView& m) { m.snapshot.meter = replaced(meter, "\"C2\"", "\"" + std::string(25, 'L') + "\""); },
         false},
        {"empty label", [&](MeterView& m) { m.snapshot.meter = replaced(meter, "\"C2\"", "\"\""); }, false},
        {"equal labels", [&](MeterView& m) { m.snapshot.meter = replaced(meter, "\"C2\"", "\"C1\""); }, true},
        {"availability 2",
         [&](MeterView& m) { m.snapshot.meter = replaced(meter, "\"availability\":[1,1]", "\"availability\":[1,2]"); },
         false},
        {"no availability", [&](MeterView& m) { m.snapshot.meter = replaced(meter, "\"availability\":[1,1],", ""); },
         false},
        {"meter not JSON", [&](MeterView& m) { m.snapshot.meter = meter.substr(1); }, false},
        {"rate 384001", [](MeterView& m) { m.sampleRate = 384001.0; }, false},
    };
    expectSceneCases(cases, fx::meterViewDocument());
    // "clearSerial" is a string: the number 5 refuses the document.
    const std::string json = fx::meterViewDocument().encode();
    EXPECT_FALSE(
        MeterView::decode(ExternalOverlayScene(1, replaced(json, "\"clearSerial\":\"0\"", "\"clearSerial\":5"))));
}

TEST(OverlayAnalysisMeterView, EncodesTextsAsReceived) {
    const auto m = fx::meterViewDocument(3);
    const std::string json = m.encode();
    // The configuration's quotes are escaped inside its string, and the comparison after decoding
    // shows that neither embedded text was rewritten.
    EXPECT_NE(json.find("\"snapshot\":{\"clearSerial\":\"0\",\"configuration\":\"{\\\"scale\\\""), std::string::npos)
        << json;
    const auto back = MeterView::decode(sceneOf(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    EXPECT_EQ(back->snapshot.meter, fx::meterText(3));
}

} // namespace
} // namespace kirvo::overlay
