#include "json/SnapshotToJson.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "json/JsonWriter.h"

namespace kirvo {

namespace {

constexpr int kScalarDigits = 10; // "%.10g"
constexpr int kArrayDigits = 8;   // "%.8g"

// Exactly this is a recorded silence (recorded, but no valid level).
constexpr double kRecordedSilenceDb = -144.0;

// The text is put together in a block on the stack and appended to the output a block at a time:
// one append per few hundred bytes instead of several per member. Keys are fixed, so each is
// written with its quotes, colon and the comma before it as one piece.
class Text {
public:
    explicit Text(std::string& out) noexcept : out_(out) {}
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;

    // Appends what is still in the block; the text is complete only after this.
    void flush() {
        out_.append(block_, used_);
        used_ = 0;
    }

    void raw(std::string_view s) {
        room(s.size());
        std::memcpy(block_ + used_, s.data(), s.size());
        used_ += s.size();
    }
    void number(double v, int digits) {
        room(JsonWriter::kMaxNumberChars);
        used_ += JsonWriter::formatGeneral(v, digits, block_ + used_);
    }
    template <typename Integer>
    void integer(Integer v) {
        room(JsonWriter::kMaxNumberChars);
        used_ = static_cast<std::size_t>(
            std::to_chars(block_ + used_, block_ + used_ + JsonWriter::kMaxNumberChars, v).ptr - block_);
    }
    void boolean(bool v) { raw(v ? std::string_view("true") : std::string_view("false")); }

    // "[" then each value as number(value, kArrayDigits), comma-separated, then "]".
    void numberArray(const std::vector<double>& values) {
        raw("[");
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i != 0) raw(",");
            number(values[i], kArrayDigits);
        }
        raw("]");
    }

    // Members with fixed keys, each key piece with its leading comma.
    using Scalar = std::pair<std::string_view, double>;
    using Array = std::pair<std::string_view, const std::vector<double>*>;
    void scalars(std::initializer_list<Scalar> members) {
        for (const auto& [key, value] : members) {
            raw(key);
            number(value, kScalarDigits);
        }
    }
    void arrays(std::initializer_list<Array> members) {
        for (const auto& [key, values] : members) {
            raw(key);
            numberArray(*values);
        }
    }

private:
    static constexpr std::size_t kBlockBytes = 512; // far above the longest key piece or number

    void room(std::size_t bytes) {
        if (used_ + bytes > kBlockBytes) flush();
    }

    std::string& out_;
    std::size_t used_ = 0;
    char block_[kBlockBytes];
};

void plainRms(Text& t, const PlainRmsCapture& capture) {
    const double v = capture.db;
    const bool recorded =
        capture.recorded && JsonWriter::isFinite(v) && (v == kRecordedSilenceDb || v > kPlainRmsPresentAboveDb);
    const bool valid = recorded && v > kPlainRmsPresentAboveDb;

    // The 64-bit clock coordinates travel as decimal strings: they must survive a reader
    // whose numbers are doubles.
    t.raw(",\"plainRms\":{\"epoch\":\"");
    t.integer(capture.epoch);
    t.raw("\",\"captureEnd\":\"");
    t.integer(capture.captureEnd);
    t.raw("\",\"recorded\":");
    t.boolean(recorded);
    t.raw(",\"valid\":");
    t.boolean(valid);
    t.raw(",\"db\":");
    if (valid) {
        t.number(v, kScalarDigits);
    } else {
        t.raw("null");
    }
    t.raw("}");
}

void levels(Text& t, const Snapshot& s) {
    if (!s.hasLevels) {
        t.raw(",\"lv\":null");
        return;
    }
    const LevelRead& lv = s.lv;
    t.raw(",\"lv\":{\"samples\":");
    t.integer(lv.samples);
    // A bank always has a finite rate; a hand-filled record with none still gives valid JSON.
    t.raw(",\"sampleRate\":");
    t.number(lv.sampleRate, kScalarDigits);
    t.raw(",\"aes17\":");
    t.boolean(lv.aes17);
    t.raw(",\"rmsWindowSamples\":");
    t.integer(lv.rmsWindowSamples);
    t.raw(",\"kWindowSamples\":");
    t.integer(lv.kWindowSamples);
    t.arrays({{",\"peak\":", &lv.peak},
              {",\"rms\":", &lv.rms},
              {",\"vu\":", &lv.vu},
              {",\"ppm1\":", &lv.ppm1},
              {",\"ppm2\":", &lv.ppm2},
              {",\"kRms\":", &lv.kRms},
              {",\"kPeak\":", &lv.kPeak},
              {",\"crest\":", &lv.crest}});
    t.raw("}");
}

} // namespace

void snapshotToJson(const Snapshot& s, std::string& out) {
    out.clear(); // keeps the capacity
    Text t(out);

    t.raw("{\"type\":\"meter\",\"samples\":");
    t.integer(s.samples);
    t.raw(",\"since\":");
    t.integer(s.since);
    t.raw(",\"running\":");
    t.boolean(s.running);

    t.scalars({{",\"seconds\":", s.seconds},
               {",\"m\":", s.m},
               {",\"s\":", s.s},
               {",\"i\":", s.i},
               {",\"iG8\":", s.iG8},
               {",\"mMax\":", s.mMax},
               {",\"sMax\":", s.sMax},
               {",\"mMaxInterval\":", s.mMaxInterval},
               {",\"sMaxInterval\":", s.sMaxInterval},
               {",\"lra\":", s.lra},
               {",\"lraLow\":", s.lraLow},
               {",\"lraHigh\":", s.lraHigh},
               {",\"leq\":", s.leq},
               {",\"tpMaxDb\":", s.tpMaxDb}});

    t.arrays({{",\"tpMax\":", &s.tpMax},
              {",\"peakMax\":", &s.peakMax},
              {",\"peak\":", &s.peak},
              {",\"tp\":", &s.tp},
              {",\"rms\":", &s.rms},
              {",\"loudK\":", &s.loudK}});

    plainRms(t, s.plainRms);

    t.scalars({{",\"corr\":", s.corr}, {",\"msL\":", s.msL}, {",\"msR\":", s.msR}, {",\"xy\":", s.xy}});

    levels(t, s);
    t.raw(",\"spl\":null}");
    t.flush();
}

std::size_t snapshotJsonCapacity(int channels) {
    // Widest forms: a sign, all significant digits and a three-digit negative exponent.
    constexpr double kWidest = -1.2345678912345678e-300;
    constexpr float kWidestLevel = -1.17549435e-38f; // a valid plain-RMS level (above -143 dB)
    const auto n = static_cast<std::size_t>(channels < 1 ? 1 : channels);
    Snapshot s;
    s.samples = s.since = std::numeric_limits<std::int64_t>::min();
    for (double* v : {&s.seconds, &s.m, &s.s, &s.i, &s.iG8, &s.mMax, &s.sMax, &s.mMaxInterval, &s.sMaxInterval, &s.lra,
                      &s.lraLow, &s.lraHigh, &s.leq, &s.tpMaxDb, &s.corr, &s.msL, &s.msR, &s.xy})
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

} // namespace kirvo
