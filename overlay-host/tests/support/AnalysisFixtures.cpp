/*
 * Builds analysis documents with fixed, predictable contents for tests. Each builder fills in the
 * common identity fields, then adds its own measurements, with numeric series packed as Base64 of
 * little-endian values. A size of zero, or false for the downmix, generally selects the form
 * without a measurement, often with a reason instead. The values follow simple formulas and use no
 * clock or random source, so the same arguments give the same document.
 */
#include "tests/support/AnalysisFixtures.h"

#include "limits/Base64.h"
#include "model/rules/PackedBytes.h"

#include <bit>

namespace kirvo::overlay::fixtures {

using limits::base64Encode;

namespace {

// U is the unsigned integer that carries the bits of T. bit_cast compiles only when both have the
// same size, so a wrong pairing fails at build time. Writing byte by byte in a fixed order keeps
// the text independent of the machine: 1.0f, bits 0x3F800000, becomes the bytes 00 00 80 3F.
template <class U, class T>
std::string pack(const std::vector<T>& values) {
    std::vector<std::uint8_t> bytes(values.size() * sizeof(U));
    for (std::size_t k = 0; k < values.size(); ++k)
        writeLittleEndian(bytes.data() + k * sizeof(U), std::bit_cast<U>(values[k]));
    return base64Encode(bytes);
}

// "[v,v,...]" with channels copies of v.
std::string repeated(std::string_view v, std::size_t channels) {
    std::string out = "[";
    for (std::size_t k = 0; k < channels; ++k) out.append(k ? "," : "").append(v);
    return out + "]";
}

} // namespace

std::string packDoubles(const std::vector<double>& values) {
    return pack<std::uint64_t>(values);
}
std::string packFloats(const std::vector<float>& values) {
    return pack<std::uint32_t>(values);
}
std::string packAges(const std::vector<std::uint32_t>& values) {
    return pack<std::uint32_t>(values);
}
std::string packSegments(const std::vector<std::uint16_t>& values) {
    return pack<std::uint16_t>(values);
}

// Epoch "3" and scene "1" equal the defaults of the line builders, so changing them here means
// changing those too. The sample end of 96000 at 48 kHz lies two seconds in.
void fillEnvelope(AnalysisEnvelope& e, std::string serial) {
    e.epoch = "3";
    e.scene = "1";
    e.serial = std::move(serial);
    e.sampleEnd = "96000";
    e.generation = 0;
    e.continuity = 0;
    e.sampleRate = 48000.0;
}

ExternalOverlaySpectrum spectrumDocument(std::size_t powers, std::string serial) {
    ExternalOverlaySpectrum s;
    fillEnvelope(s, std::move(serial));
    s.fftSize = 2048;
    s.window = "hann";
    s.source = "fullMix";
    s.fraction = 3;
    if (powers > 0) {
        // The optional list must be engaged before anything is pushed; with no powers it stays
        // absent rather than empty. Values are multiples of 0.125, exact in binary, so 31 powers
        // run from 0.125 to 3.875.
        s.power.emplace();
        for (std::size_t k = 0; k < powers; ++k) s.power->push_back(static_cast<double>(k + 1) * 0.125);
    }
    return s;
}

ExternalOverlaySpectrogram spectrogramDocument(std::int64_t fftSize, std::string source, std::size_t bins,
                                               std::string serial) {
    ExternalOverlaySpectrogram s;
    s.version = 1;
    fillEnvelope(s, std::move(serial));
    s.fftSize = fftSize;
    s.window = "hann";
    s.source = std::move(source);
    // A transform of fftSize yields fftSize / 2 + 1 bins, zero and Nyquist included: 2048 gives
    // 1025 powers, or 8200 bytes before Base64. With two strings, both hold the same powers.
    std::vector<double> powers(static_cast<std::size_t>(fftSize / 2 + 1));
    for (std::size_t k = 0; k < powers.size(); ++k) powers[k] = 1.0 / static_cast<double>(k + 1);
    for (std::size_t b = 0; b < bins; ++b) s.bins.push_back(packDoubles(powers));
    return s;
}

ExternalOverlayVu vuDocument(std::size_t readings, std::string serial) {
    ExternalOverlayVu v;
    fillEnvelope(v, std::move(serial));
    v.mode = "all";
    if (readings > 0) {
        v.readings.emplace();
        for (std::size_t k = 0; k < readings; ++k)
            v.readings->push_back({"C" + std::to_string(k + 1), -20.0, false, true});
    }
    return v;
}

ExternalOverlayGoniometer goniometerDocument(std::size_t points, std::string serial) {
    // Without points the snapshot carries a reason and leaves x, y and age untouched; otherwise
    // the three arrays have one entry per point.
    ExternalOverlayGoniometer g;
    g.version = 1;
    fillEnvelope(g, std::move(serial));
    g.snapshot.input = "front";
    if (points == 0) {
        g.snapshot.reason = "No signal";
        return g;
    }
    std::vector<float> x(points), y(points);
    std::vector<std::uint32_t> ages(points);
    for (std::size_t k = 0; k < points; ++k) {
        // x climbs from -1.0 to 0.99 in steps of 0.01 and restarts every 200 points. y is always
        // minus half of x, so the trace is a straight line. Ages count down, giving the last point
        // age 1.
        x[k] = static_cast<float>(k % 200) / 100.0f - 1.0f;
        y[k] = -x[k] * 0.5f;
        ages[k] = static_cast<std::uint32_t>(points - k);
    }
    g.snapshot.x = packFloats(x);
    g.snapshot.y = packFloats(y);
    g.snapshot.age = packAges(ages);
    return g;
}

ExternalOverlayDownmix downmixDocument(bool measured, std::string serial) {
    ExternalOverlayDownmix d;
    fillEnvelope(d, std::move(serial));
    d.snapshot.includeLFE = false;
    if (!measured) {
        d.snapshot.reason = "Waiting for input";
        return d;
    }
    // The first peak level is left empty while the second has a value, so one document covers both
    // a missing and a present level.
    d.snapshot.peak = ExternalOverlayDownmix::Levels{std::nullopt, -12.5};
    d.snapshot.rms = ExternalOverlayDownmix::Levels{-30.0, -28.25};
    d.snapshot.correlation = 0.5;
    d.snapshot.meter = meterText(2);
    return d;
}

// Assembles the JSON by hand, repeating one value per channel so that every per-channel array has
// the same length. Two channels give labels ["C1","C2"] and levels [-18.5,-18.5]. The main rms is
// all null while the weighted rms has levels. The five zone colours do not depend on the channel
// count.
std::string meterText(std::size_t channels) {
    const std::string levels = repeated("-18.5", channels);
    std::string labels = "[";
    for (std::size_t k = 0; k < channels; ++k) labels.append(k ? "," : "").append("\"C" + std::to_string(k + 1) + "\"");
    labels += "]";
    return "{\"labels\":" + labels + ",\"availability\":" + repeated("1", channels) +
           ",\"badge\":\"EBU +9\",\"readoutLabel\":\"dBFS\","
           "\"zoneColours\":[\"#203040\",\"#2a8a3a\",\"#c8b020\",\"#d07020\",\"#d02020\"],\"ppmType\":\"IIa\","
           "\"main\":{\"peak\":" +
           levels + ",\"ppm1\":" + levels + ",\"ppm2\":" + levels + ",\"kRms\":" + levels +
           ",\"rms\":" + repeated("null", channels) + "},\"weighted\":{\"rms\":" + levels +
           "},\"digitalPeak\":" + levels + ",\"peakHold\":" + levels + ",\"rmsMaxMarker\":" + levels +
           ",\"clipLed\":" + repeated("false", channels) + ",\"events\":" + repeated("0", channels) +
           ",\"settings\":{\"scale\":\"ebu\"}}";
}

ExternalOverlayVectorscope vectorscopeDocument(std::size_t points, std::string serial) {
    ExternalOverlayVectorscope v;
    v.version = 1;
    fillEnvelope(v, std::move(serial));
    auto& s = v.snapshot;
    s.source = "front";
    s.axis = "ms";
    // The persistence has to match the trace length: a count equal to shortTracePoints still gets
    // 0.15, one more gets 0.5.
    s.persistence = points > ExternalOverlayVectorscope::shortTracePoints ? 0.5 : 0.15;
    s.autoGain = true;
    s.visualGain = 2.0;
    if (points == 0) {
        s.reason = "Waiting for signal";
        return v;
    }
    std::vector<float> x(points), y(points);
    std::vector<std::uint16_t> starts;
    for (std::size_t k = 0; k < points; ++k) {
        // x repeats every 17 points and y every 13, so a pair recurs only after 221 points. Both
        // stay from -0.5 to below 0.5.
        x[k] = static_cast<float>(k % 17) / 17.0f - 0.5f;
        y[k] = static_cast<float>(k % 13) / 13.0f - 0.5f;
        // Records the index where each run of 100 begins: 256 points give 0, 100 and 200, the last
        // run holding 56. Indices are stored in 16 bits, so points must not exceed 65600, or the
        // start at 65600 would wrap to 64.
        if (k % 100 == 0) starts.push_back(static_cast<std::uint16_t>(k));
    }
    s.x = packFloats(x);
    s.y = packFloats(y);
    s.segments = packSegments(starts);
    return v;
}

ExternalOverlayCorrelation correlationDocument(std::string serial) {
    ExternalOverlayCorrelation c;
    fillEnvelope(c, std::move(serial));
    c.snapshot.integrationSeconds = 0.05;
    c.snapshot.minLevelDb = -60.0;
    // Taking the names from the model's own list keeps the groups complete and in its order. Only
    // "heights" is unavailable and needs a reason; only "front" gets a reading. Its count of 2400
    // is the 0.05 s integration time at 48 kHz.
    for (std::string_view name : ExternalOverlayCorrelation::groups) {
        ExternalOverlayCorrelation::Group g;
        g.name = name;
        g.available = name != "heights";
        if (!g.available) g.reason = "role-missing";
        if (name == "front") {
            g.correlation = 0.5;
            g.count = 2400;
            g.midPower = 0.25;
            g.sidePower = 0.0625;
            g.rmsL = 0.5;
            g.rmsR = 0.25;
        }
        c.snapshot.groups.push_back(std::move(g));
    }
    return c;
}

ExternalOverlayMeterView meterViewDocument(std::size_t labels, std::string serial) {
    ExternalOverlayMeterView m;
    m.version = 1;
    fillEnvelope(m, std::move(serial));
    m.snapshot.clearSerial = "0";
    // The configuration and the meter are both JSON held as text inside the document, so each must
    // be valid JSON by itself.
    m.snapshot.configuration = "{\"scale\":\"ebu\",\"peakHold\":2}";
    m.snapshot.meter = meterText(labels);
    return m;
}

ExternalOverlaySpatial spatialDocument(std::size_t labels, std::size_t bands, std::string serial) {
    ExternalOverlaySpatial s;
    s.version = 1;
    fillEnvelope(s, std::move(serial));
    s.fftSize = 4096;
    s.window = "hann";
    // Returning here leaves the field absent, and also guarantees that labels[0] exists below.
    if (labels == 0) return s;
    ExternalOverlaySpatial::Field f;
    for (std::size_t k = 0; k < labels; ++k) f.labels.push_back("C" + std::to_string(k + 1));
    f.contributors = {f.labels[0]};
    std::vector<double> centres(bands);
    for (std::size_t k = 0; k < bands; ++k) centres[k] = 100.0 * static_cast<double>(k + 1);
    f.centres = packDoubles(centres);
    // Holds one power per label and band, so 2 labels over 10 bands make 20 doubles, while the
    // centres, full mix and coherent curve have one per band. The powers are all equal, so this
    // fixture cannot show whether labels or bands run first.
    f.powers = packDoubles(std::vector<double>(labels * bands, 0.25));
    f.fullMix = packDoubles(std::vector<double>(bands, 0.5));
    f.coherent = packDoubles(std::vector<double>(bands, 0.125));
    f.phase = ExternalOverlaySpatial::Field::Phase{0.5, {}, {}, {}};
    s.field = std::move(f);
    return s;
}

// The identity fields are set here without fillEnvelope, so they must be kept equal to its values
// by hand. The sample end belongs to each available row instead.
ExternalOverlayBridge bridgeDocument(std::size_t rows, std::string serial) {
    ExternalOverlayBridge b;
    b.version = 1;
    b.epoch = "3";
    b.scene = "1";
    b.serial = std::move(serial);
    for (std::size_t k = 0; k < rows; ++k) {
        ExternalOverlayBridge::Row r;
        r.uid = "source-" + std::to_string(k + 1);
        // Rows 3, 6, 9 and so on wait, with a reason but no route, sample end or meter. The
        // default four rows therefore give three available and one waiting, "source-3".
        if (k % 3 == 2) {
            r.status = "waiting";
            r.reason = "Waiting for the room";
        } else {
            r.route = "kirvo:connect:shared|s|stem-" + std::to_string(k + 1);
            r.status = "available";
            r.sampleEnd = "96000";
            r.meter = meterText(2);
        }
        b.rows.push_back(std::move(r));
    }
    return b;
}

} // namespace kirvo::overlay::fixtures
