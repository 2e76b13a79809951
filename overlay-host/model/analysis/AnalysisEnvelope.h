#pragma once

// What the analysis documents share: the envelope keys that lead each of them, their rules, the
// publication accessors, and the two decoding paths (one line behind a header, or a reassembled
// chunked document whose "serial" must be its revision). A document record derives from
// `AnalysisEnvelope` and lists its own keys after `analysisEnvelopeFields`.

#include "model/json/JsonFieldReader.h"
#include "model/rules/DecimalText.h"
#include "wire-rules/OverlayLimits.h"
#include "model/scene/ExternalOverlayScene.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

// Inclusive "sampleRate" range of one analysis document, in Hz.
struct AnalysisRateRange {
    double minimum;
    double maximum;
    bool contains(double hz) const noexcept { return hz >= minimum && hz <= maximum; } // NaN refused
};

inline constexpr AnalysisRateRange kAnalysisRates{8000.0, 384000.0};

struct AnalysisEnvelope {
    std::string epoch;           // canonical decimal, odd
    std::string scene;           // canonical decimal, not "0": the scene revision analysed for
    std::string serial;          // canonical decimal, not "0"
    std::string sampleEnd;       // safe decimal: 1 to 2^53 - 1, just past the last analysed sample
    std::int64_t generation = 0; // >= 0
    std::int64_t continuity = 0; // >= 0
    double sampleRate = 0.0;     // Hz, within the document's range

    // The envelope rules in their order (epoch, scene, serial, sampleEnd, generation,
    // continuity, sampleRate).
    bool validEnvelope(AnalysisRateRange rates) const noexcept {
        return isValidEpoch(epoch) && isValidSerial(scene) && isValidSerial(serial) && safeDecimal(sampleEnd) &&
               generation >= 0 && continuity >= 0 && rates.contains(sampleRate);
    }
    // The value of "sampleEnd" (0 when it is not a safe decimal).
    std::uint64_t sampleEndValue() const noexcept { return safeDecimal(sampleEnd).value_or(0); }

    std::uint64_t publicationEpoch() const noexcept { return publicationValue(epoch); }
    std::uint64_t publicationSerial() const noexcept { return publicationValue(serial); }

    bool operator==(const AnalysisEnvelope&) const = default;
};

// A chunked document's envelope adds "version" first.
struct ChunkedAnalysisEnvelope : AnalysisEnvelope {
    std::int64_t version = 0; // exactly 1

    bool operator==(const ChunkedAnalysisEnvelope&) const = default;
};

template <class IO, class E>
void analysisEnvelopeFields(IO& io, E& e) {
    io.text("epoch", e.epoch);
    io.text("scene", e.scene);
    io.text("serial", e.serial);
    io.text("sampleEnd", e.sampleEnd);
    io.integer("generation", e.generation);
    io.integer("continuity", e.continuity);
    io.number("sampleRate", e.sampleRate);
}

template <class IO, class E>
void chunkedAnalysisEnvelopeFields(IO& io, E& e) {
    io.integer("version", e.version);
    analysisEnvelopeFields(io, e);
}

// A single-line analysis document: at most 8192 bytes, the exact header, strict JSON through
// fields, the envelope rules, then the document's own rule (`bool valid() const`).
template <class D, class Fields>
std::optional<D> decodeAnalysisLine(std::string_view line, std::string_view header, AnalysisRateRange rates,
                                    Fields fields) {
    const auto body = singleLineBody(line, header);
    if (!body) return std::nullopt;
    auto d = readRecord<D>(*body, fields);
    if (!d || !d->validEnvelope(rates) || !d->valid()) return std::nullopt;
    return d;
}

// A chunked analysis document: strict JSON, "version" 1, "serial" exactly the decimal text of the
// scene's revision, the envelope rules, then the document's own rule.
template <class D, class Fields>
std::optional<D> decodeAnalysisScene(const ExternalOverlayScene& scene, AnalysisRateRange rates, Fields fields) {
    auto d = readRecord<D>(scene.document(), fields);
    if (!d || !isSupportedVersion(d->version) || d->serial != std::to_string(scene.revision()) ||
        !d->validEnvelope(rates) || !d->valid())
        return std::nullopt;
    return d;
}

} // namespace kirvo::overlay
