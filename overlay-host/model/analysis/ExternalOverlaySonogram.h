#pragma once

// The spectrogram document: one FFT power spectrum, chunked under "SPECTRO" (at most 256 KiB).
// Keys: the chunked analysis envelope (8000 to 384000 Hz), "fftSize", "window", "source" (as the
// spectrum's), "channels" (optional; "all", "lr", "centre", "lcr", "downmix"), "bins": empty, or
// two base64 strings for source "downmix" (Lo, Ro) and one otherwise, each of fftSize / 2 + 1
// little-endian doubles, finite and >= 0. The strings are kept as received.

#include "model/analysis/AnalysisEnvelope.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlaySpectrogram : ChunkedAnalysisEnvelope {
    static constexpr std::size_t maximumBytes = chunkKind("SPECTRO")->maximumDocumentBytes;
    static constexpr std::array<std::string_view, 5> channelModes{"all", "lr", "centre", "lcr", "downmix"};

    std::int64_t fftSize = 0;
    std::string window;
    std::string source;
    std::optional<std::string> channels; // absent counts as "all" but stays absent
    std::vector<std::string> bins;

    // Bytes of one decoded "bins" string for an FFT size: 8 * (fftSize / 2 + 1).
    static constexpr std::size_t binsBytes(std::int64_t fftSize) noexcept {
        return static_cast<std::size_t>(4 * fftSize + 8);
    }

    // A completed SPECTRO assembly, or nothing.
    static std::optional<ExternalOverlaySpectrogram> decode(const ExternalOverlayScene& scene);

    // The rules after the envelope (decodes the bins once into scratch).
    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlaySpectrogram&) const = default;
};

} // namespace kirvo::overlay
