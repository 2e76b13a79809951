/*
 * Reads, checks and writes the spectrum line, and answers the membership tests that the
 * spectrogram's valid() also calls. spectrumFields fixes the keys for both directions, and valid()
 * compares the settings with the header's lists before it looks at the powers.
 */
#include "model/analysis/ExternalOverlayFrequency.h"

#include "model/analysis/AnalysisRules.h"
#include "model/json/JsonFieldWriter.h"

#include <algorithm>

namespace kirvo::overlay {

namespace {

template <class IO, class S>
void spectrumFields(IO& io, S& s) {
    analysisEnvelopeFields(io, s);
    io.integer("fftSize", s.fftSize);
    io.text("window", s.window);
    io.text("source", s.source);
    io.integer("fraction", s.fraction);
    io.optionalArray("power", s.power);
}

} // namespace

bool ExternalOverlaySpectrum::isFftSize(std::int64_t n) noexcept {
    return isOneOf(fftSizes, n);
}
bool ExternalOverlaySpectrum::isWindow(std::string_view name) noexcept {
    return isOneOf(windows, name);
}
bool ExternalOverlaySpectrum::isSource(std::string_view name) noexcept {
    return isOneOf(sources, name);
}

bool ExternalOverlaySpectrum::valid() const noexcept {
    if (!isFftSize(fftSize) || !isWindow(window) || !isSource(source) || !isOneOf(fractions, fraction)) return false;
    // A missing power array is a valid document, while a present but empty one is refused below,
    // so the two must not be merged.
    if (!power) return true;
    // The number of powers is not tied to fraction: 1 to 256 entries pass for each listed
    // fraction.
    return !power->empty() && power->size() <= maximumPowers &&
           std::all_of(power->begin(), power->end(), isFiniteNonNegative);
}

std::optional<ExternalOverlaySpectrum> ExternalOverlaySpectrum::decode(std::string_view line) {
    return decodeAnalysisLine<ExternalOverlaySpectrum>(line, header, kAnalysisRates,
                                                       [](auto& io, auto& r) { spectrumFields(io, r); });
}

std::string ExternalOverlaySpectrum::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { spectrumFields(io, r); });
}

} // namespace kirvo::overlay
