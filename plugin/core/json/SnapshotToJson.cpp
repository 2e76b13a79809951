#include "json/SnapshotToJson.h"

#include <cstdint>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "json/JsonWriter.h"

namespace kirvo {

namespace {

constexpr int kScalarDigits = 10;  // "%.10g"
constexpr int kArrayDigits = 8;    // "%.8g"

// Exactly this is a recorded silence (recorded, but no valid level).
constexpr double kRecordedSilenceDb = -144.0;

constexpr std::string_view kOpening = "{\"type\":\"meter\",";
constexpr std::string_view kClosing = "\"spl\":null}";

// One scalar member and its comma.
void scalar(JsonWriter& w, std::string_view key, double v) {
    w.key(key).number(v, kScalarDigits).raw(",");
}

// One array member, followed by a comma unless it is the last of its object.
void arr(JsonWriter& w, std::string_view key, const std::vector<double>& values, bool last) {
    w.key(key).numberArray(std::span<const double>(values), kArrayDigits);
    if (!last) w.raw(",");
}

void plainRms(JsonWriter& w, const PlainRmsCapture& capture) {
    const double v = capture.db;
    const bool recorded = capture.recorded && JsonWriter::isFinite(v) &&
                          (v == kRecordedSilenceDb || v > kPlainRmsPresentAboveDb);
    const bool valid = recorded && v > kPlainRmsPresentAboveDb;

    // The 64-bit clock coordinates travel as decimal strings: they must survive a reader
    // whose numbers are doubles.
    w.key("plainRms").raw("{");
    w.key("epoch").raw("\"").unsignedInteger(capture.epoch).raw("\",");
    w.key("captureEnd").raw("\"").integer(capture.captureEnd).raw("\",");
    w.key("recorded").boolean(recorded).raw(",");
    w.key("valid").boolean(valid).raw(",");
    w.key("db");
    if (valid) {
        w.number(v, kScalarDigits);
    } else {
        w.null();
    }
    w.raw("},");
}

void levels(JsonWriter& w, const Snapshot& s) {
    w.key("lv");
    if (!s.hasLevels) {
        w.null().raw(",");
        return;
    }
    const LevelRead& lv = s.lv;
    w.raw("{");
    w.key("samples").integer(lv.samples).raw(",");
    // A bank always has a finite rate; a hand-filled record with none still gives valid JSON.
    w.key("sampleRate").number(lv.sampleRate, kScalarDigits).raw(",");
    w.key("aes17").boolean(lv.aes17).raw(",");
    w.key("rmsWindowSamples").integer(lv.rmsWindowSamples).raw(",");
    w.key("kWindowSamples").integer(lv.kWindowSamples).raw(",");
    arr(w, "peak", lv.peak, false);
    arr(w, "rms", lv.rms, false);
    arr(w, "vu", lv.vu, false);
    arr(w, "ppm1", lv.ppm1, false);
    arr(w, "ppm2", lv.ppm2, false);
    arr(w, "kRms", lv.kRms, false);
    arr(w, "kPeak", lv.kPeak, false);
    arr(w, "crest", lv.crest, true);
    w.raw("},");
}

}  // namespace

void snapshotToJson(const Snapshot& s, std::string& out) {
    out.clear();  // keeps the capacity
    JsonWriter w(out);

    w.raw(kOpening);
    w.key("samples").integer(s.samples).raw(",");
    w.key("since").integer(s.since).raw(",");
    w.key("running").boolean(s.running).raw(",");

    scalar(w, "seconds", s.seconds);
    scalar(w, "m", s.m);
    scalar(w, "s", s.s);
    scalar(w, "i", s.i);
    scalar(w, "iG8", s.iG8);
    scalar(w, "mMax", s.mMax);
    scalar(w, "sMax", s.sMax);
    scalar(w, "mMaxInterval", s.mMaxInterval);
    scalar(w, "sMaxInterval", s.sMaxInterval);
    scalar(w, "lra", s.lra);
    scalar(w, "lraLow", s.lraLow);
    scalar(w, "lraHigh", s.lraHigh);
    scalar(w, "leq", s.leq);
    scalar(w, "tpMaxDb", s.tpMaxDb);

    arr(w, "tpMax", s.tpMax, false);
    arr(w, "peakMax", s.peakMax, false);
    arr(w, "peak", s.peak, false);
    arr(w, "tp", s.tp, false);
    arr(w, "rms", s.rms, false);
    arr(w, "loudK", s.loudK, false);

    plainRms(w, s.plainRms);

    scalar(w, "corr", s.corr);
    scalar(w, "msL", s.msL);
    scalar(w, "msR", s.msR);
    scalar(w, "xy", s.xy);

    levels(w, s);
    w.raw(kClosing);
}

std::size_t snapshotJsonCapacity(int channels) {
    // Widest forms: a sign, all significant digits and a three-digit negative exponent.
    constexpr double kWidest = -1.2345678912345678e-300;
    constexpr float kWidestLevel = -1.17549435e-38f; // a valid plain-RMS level (above -143 dB)
    const auto n = static_cast<std::size_t>(channels < 1 ? 1 : channels);
    Snapshot s;
    s.samples = s.since = std::numeric_limits<std::int64_t>::min();
    for (double* v : {&s.seconds, &s.m, &s.s, &s.i, &s.iG8, &s.mMax, &s.sMax, &s.mMaxInterval, &s.sMaxInterval,
                      &s.lra, &s.lraLow, &s.lraHigh, &s.leq, &s.tpMaxDb, &s.corr, &s.msL, &s.msR, &s.xy})
        *v = kWidest;
    s.plainRms = {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::int64_t>::min(), kWidestLevel,
                  true};
    for (auto* v : {&s.tpMax, &s.peakMax, &s.peak, &s.tp, &s.rms, &s.loudK}) v->assign(n, kWidest);
    s.hasLevels = true;
    s.lv.samples = std::numeric_limits<std::int64_t>::min();
    s.lv.sampleRate = kWidest;
    s.lv.aes17 = false; // "false" is the longer word
    s.lv.rmsWindowSamples = s.lv.kWindowSamples = std::numeric_limits<std::int32_t>::min();
    for (auto* v : {&s.lv.peak, &s.lv.rms, &s.lv.vu, &s.lv.ppm1, &s.lv.ppm2, &s.lv.kRms, &s.lv.kPeak, &s.lv.crest})
        v->assign(n, kWidest);
    std::string text;
    snapshotToJson(s, text);
    return text.size();
}

}  // namespace kirvo
