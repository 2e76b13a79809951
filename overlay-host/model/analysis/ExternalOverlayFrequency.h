#pragma once

// The spectrum document: one set of fractional-octave band powers, one line
// "SPECTRUM\t1\t" + JSON of at most 8192 bytes. Keys: the analysis envelope (8000 to 384000 Hz),
// then "fftSize", "window", "source", "fraction", "power" (optional: 1 to 256 finite values >= 0).
// The FFT-size, window and source vocabularies here serve the spectrogram document too.

#include "model/analysis/AnalysisEnvelope.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlaySpectrum : AnalysisEnvelope {
    static constexpr std::string_view header = "SPECTRUM\t1\t";
    static constexpr std::array<std::int64_t, 4> fftSizes{2048, 4096, 8192, 16384};
    static constexpr std::array<std::string_view, 4> windows{"hann", "hamming", "blackman", "blackman-harris"};
    // Exact names; "center" here, unlike the spectrogram's "centre" channel projection.
    static constexpr std::array<std::string_view, 8> sources{"fullMix", "mid",  "left",    "right",
                                                             "center",  "side", "downmix", "maxLR"};
    static constexpr std::array<std::int64_t, 6> fractions{1, 2, 3, 6, 12, 24};
    static constexpr std::size_t maximumPowers = 256;

    std::int64_t fftSize = 0;
    std::string window;
    std::string source;
    std::int64_t fraction = 0;
    std::optional<std::vector<double>> power; // absent: the source gave no result

    static bool isSpectrum(std::string_view line) noexcept { return line.starts_with("SPECTRUM\t"); }
    // The line (line feed excluded), or nothing.
    static std::optional<ExternalOverlaySpectrum> decode(std::string_view line);

    // Membership tests shared with the spectrogram.
    static bool isFftSize(std::int64_t n) noexcept;
    static bool isWindow(std::string_view name) noexcept;
    static bool isSource(std::string_view name) noexcept;

    // The rules after the envelope.
    bool valid() const noexcept;
    std::string encode() const;

    bool operator==(const ExternalOverlaySpectrum&) const = default;
};

} // namespace kirvo::overlay
