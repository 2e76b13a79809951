/*
 * Reads, checks and writes the spectrogram document, whose bins travel as base64 texts of packed
 * doubles. valid() borrows the spectrum's membership tests for the settings, then derives the byte
 * size of a bins text from fftSize and unpacks the texts in turn into one buffer.
 */
#include "model/analysis/ExternalOverlaySonogram.h"

#include "model/analysis/AnalysisRules.h"
#include "model/analysis/ExternalOverlayFrequency.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/PackedBytes.h"

namespace kirvo::overlay {

namespace {

template <class IO, class S>
void spectrogramFields(IO& io, S& s) {
    chunkedAnalysisEnvelopeFields(io, s);
    io.integer("fftSize", s.fftSize);
    io.text("window", s.window);
    io.text("source", s.source);
    io.optionalText("channels", s.channels);
    io.array("bins", s.bins);
}

bool binsHold(std::string_view text, std::size_t bytes, std::string& scratch) {
    if (!decodePackedOfSize(text, bytes, scratch)) return false;
    const auto* at = reinterpret_cast<const std::uint8_t*>(scratch.data());
    // Reads 8 bytes per step, so bytes must be a multiple of 8. binsBytes ensures it for the
    // listed sizes: 2048 gives 8200 bytes, or 1025 doubles.
    for (std::size_t k = 0; k < bytes; k += 8)
        if (!isFiniteNonNegative(readF64(at + k))) return false;
    return true;
}

} // namespace

bool ExternalOverlaySpectrogram::valid() const {
    using Spectrum = ExternalOverlaySpectrum;
    // fftSize must pass before binsBytes uses it below, because a negative value would wrap in the
    // cast to size_t.
    if (!Spectrum::isFftSize(fftSize) || !Spectrum::isWindow(window) || !Spectrum::isSource(source)) return false;
    // value_or makes a temporary string that lives until the end of this condition; a view of it
    // stored in a variable would dangle.
    if (!isOneOf(channelModes, std::string_view(channels.value_or("all")))) return false;
    if (bins.empty()) return true;
    // The count follows source, not channels, although "downmix" is a legal value of both.
    if (bins.size() != (source == "downmix" ? 2u : 1u)) return false;
    std::string scratch;
    for (const std::string& text : bins)
        if (!binsHold(text, binsBytes(fftSize), scratch)) return false;
    return true;
}

std::optional<ExternalOverlaySpectrogram> ExternalOverlaySpectrogram::decode(const ExternalOverlayScene& scene) {
    return decodeAnalysisScene<ExternalOverlaySpectrogram>(scene, kAnalysisRates,
                                                           [](auto& io, auto& r) { spectrogramFields(io, r); });
}

std::string ExternalOverlaySpectrogram::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { spectrogramFields(io, r); });
}

} // namespace kirvo::overlay
