/*
 * Reads, checks and writes the spatial document, whose optional field holds labels, band centres
 * and packed powers that must agree in size. The document's valid() judges the settings and the
 * sample end, then Field::valid() takes the band count from the packed centres and holds the other
 * packed arrays to it. These arrays are unpacked in turn into one scratch string, so each must be
 * judged before the next is decoded. spatialFields and fieldFields serve both decode and encode.
 */
#include "model/analysis/ExternalOverlaySpatial.h"

#include "model/analysis/AnalysisRules.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/json/JsonFieldWriter.h"

#include <algorithm>
#include <string_view>

namespace kirvo::overlay {

namespace {

using Spatial = ExternalOverlaySpatial;
using Field = Spatial::Field;

template <class IO, class F>
void fieldFields(IO& io, F& f) {
    io.array("labels", f.labels);
    io.array("contributors", f.contributors);
    io.text("centres", f.centres);
    io.text("powers", f.powers);
    io.optionalText("fullMix", f.fullMix);
    io.optionalText("coherent", f.coherent);
    io.optionalObject("auxiliary", f.auxiliary, [](auto& inner, auto& a) {
        inner.text("key", a.key);
        inner.array("contributors", a.contributors);
        inner.optionalText("power", a.power);
    });
    io.optionalObject("phase", f.phase, [](auto& inner, auto& p) {
        inner.optionalNumber("front", p.front);
        inner.optionalNumber("side", p.side);
        inner.optionalNumber("rear", p.rear);
        inner.optionalNumber("heights", p.heights);
    });
}

template <class IO, class S>
void spatialFields(IO& io, S& s) {
    chunkedAnalysisEnvelopeFields(io, s);
    io.integer("fftSize", s.fftSize);
    io.text("window", s.window);
    io.optionalObject("field", s.field, [](auto& inner, auto& f) { fieldFields(inner, f); });
}

// Distinct names (byte for byte) of 1 to 32 bytes each, at most 32 of them.
bool distinctNames(const std::vector<std::string>& names) {
    // The count is bounded before the pairwise comparison. An empty list passes here, so a caller
    // that needs names must test for that itself.
    if (names.size() > Spatial::maximumLabels) return false;
    if (!std::all_of(names.begin(), names.end(),
                     [](const std::string& n) { return hasByteLength(n, 1, Spatial::maximumLabelBytes); }))
        return false;
    return pairwiseDistinct(names);
}

// k counts doubles, not bytes, and the caller must keep it below bytes.size() / 8.
double doubleAt(const std::string& bytes, std::size_t k) noexcept {
    return readF64(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 8 * k);
}

// Rising finite centres, the first above 0, none above 384000 Hz.
bool centresRise(const std::string& bytes) noexcept {
    // Starting from 0 lets the rising test also refuse a first centre of 0 or less: 20, 25 pass,
    // while 0, 25 and 25, 25 fail.
    double previous = 0.0;
    for (std::size_t k = 0; k < bytes.size() / 8; ++k) {
        const double hz = doubleAt(bytes, k);
        if (!std::isfinite(hz) || !(hz > previous) || hz > Spatial::maximumCentreHz) return false;
        previous = hz;
    }
    return true;
}

bool powersHold(const std::string& bytes) noexcept {
    for (std::size_t k = 0; k < bytes.size() / 8; ++k)
        if (!isFiniteNonNegative(doubleAt(bytes, k))) return false;
    return true;
}

// A packed array of exactly bytes bytes of finite, non-negative values.
bool packedPowers(const std::string& text, std::size_t bytes, std::string& scratch) {
    return decodePackedOfSize(text, bytes, scratch) && powersHold(scratch);
}

// An absent value passes. NaN fails because both comparisons are false for it.
bool inUnitRange(const std::optional<double>& v) noexcept {
    return !v || (*v >= -1.0 && *v <= 1.0);
}

} // namespace

bool ExternalOverlaySpatial::Field::Phase::valid() const noexcept {
    return inUnitRange(front) && inUnitRange(side) && inUnitRange(rear) && inUnitRange(heights);
}

bool ExternalOverlaySpatial::Field::valid() const {
    if (labels.empty() || !distinctNames(labels)) return false;
    // Contributors must be a subset of the labels, without repeats; an empty list passes this
    // step.
    if (!pairwiseDistinct(contributors) || !std::all_of(contributors.begin(), contributors.end(),
                                                        [&](const std::string& c) { return isOneOf(labels, c); }))
        return false;
    // Refuses when both sides are equal, so fullMix is present exactly when there are
    // contributors. With no contributors and a fullMix, true equals true and the field fails.
    if (fullMix.has_value() == contributors.empty()) return false;
    // The centres define the band count: 80 bytes mean 10 bands, and the later arrays are sized
    // from this value.
    const auto centreBytes = limits::base64DecodedSize(centres);
    if (!centreBytes || *centreBytes < 8 || *centreBytes > 8 * maximumBands || *centreBytes % 8 != 0) return false;
    std::string scratch;
    if (!decodePackedOfSize(centres, *centreBytes, scratch) || !centresRise(scratch)) return false;
    if (auxiliary) {
        const Auxiliary& a = *auxiliary;
        // "fullMix" is among the spectrum's sources but is refused as an auxiliary key; the field
        // has its own member for that band array.
        if (a.key == "fullMix" || !isOneOf(ExternalOverlaySpectrum::sources, std::string_view(a.key))) return false;
        // Power and contributors go together as for fullMix above. These contributors need only be
        // distinct names of legal length, not members of labels.
        if (a.power.has_value() == a.contributors.empty() || !distinctNames(a.contributors)) return false;
    }
    // The phase needs no unpacking, so it is judged before the larger arrays are decoded.
    if (phase && !phase->valid()) return false;
    // One value per band and label: 10 bands and 6 labels need 80 * 6 = 480 bytes. The label limit
    // checked earlier keeps this product small.
    if (!packedPowers(powers, *centreBytes * labels.size(), scratch)) return false;
    // Pointers avoid copying the texts into the list. The first dereference reaches the optional,
    // the second its string, which is read only when present.
    for (const auto* band : {&fullMix, &coherent})
        if (*band && !packedPowers(**band, *centreBytes, scratch)) return false;
    // Passes when there is no auxiliary power to check; otherwise its text needs one value per
    // band.
    return !(auxiliary && auxiliary->power) || packedPowers(*auxiliary->power, *centreBytes, scratch);
}

bool ExternalOverlaySpatial::valid() const {
    if (!isOneOf(fftSizes, fftSize) || !isOneOf(ExternalOverlaySpectrum::windows, std::string_view(window)))
        return false;
    // Settings without a field form a valid document, whatever the sample end.
    if (!field) return true;
    const std::uint64_t end = sampleEndValue();
    // A field needs at least fftSize samples behind it, and one with a phase at least phaseSamples
    // as well. The first comparison stands before field->valid() so that a sample end that is too
    // small is refused without unpacking.
    return end >= static_cast<std::uint64_t>(fftSize) && field->valid() && (!field->phase || end >= phaseSamples);
}

std::optional<Spatial> ExternalOverlaySpatial::decode(const ExternalOverlayScene& scene) {
    return decodeAnalysisScene<Spatial>(scene, kAnalysisRates, [](auto& io, auto& r) { spatialFields(io, r); });
}

std::string ExternalOverlaySpatial::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { spatialFields(io, r); });
}

} // namespace kirvo::overlay
