#pragma once

// The spatial document: per-channel band powers of one spatial analysis frame, chunked under
// "SPATIAL" (at most 16 KiB). Keys: the chunked analysis envelope (8000 to 384000 Hz), "fftSize"
// (2048, 4096, 8192, 16384), "window" (the spectrum's windows), then an optional "field". A field
// covers the samples from sampleEnd - fftSize to sampleEnd, so sampleEnd must be at least fftSize
// (and at least 4096 with a "phase"). Packed arrays are base64 of little-endian doubles, kept as
// received; labels and contributors compare byte for byte.

#include "model/analysis/AnalysisEnvelope.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlaySpatial : ChunkedAnalysisEnvelope {
    static constexpr std::size_t maximumBytes = chunkKind("SPATIAL")->maximumDocumentBytes;
    static constexpr std::array<std::int64_t, 4> fftSizes{2048, 4096, 8192, 16384};
    static constexpr std::size_t maximumLabels = 32;
    static constexpr std::size_t maximumLabelBytes = 32;
    static constexpr std::size_t maximumBands = 32;
    static constexpr double maximumCentreHz = 384000.0;
    static constexpr std::uint64_t phaseSamples = 4096; // the phase covers the last 4096 samples

    struct Field {
        struct Auxiliary {
            std::string key; // a spectrum source other than "fullMix"
            std::vector<std::string> contributors;
            std::optional<std::string> power; // exactly when contributors is not empty

            bool operator==(const Auxiliary&) const = default;
        };
        struct Phase {
            std::optional<double> front, side, rear, heights; // each -1 ... 1

            bool valid() const noexcept;
            bool operator==(const Phase&) const = default;
        };

        std::vector<std::string> labels;       // 1 to 32, distinct, 1 to 32 bytes
        std::vector<std::string> contributors; // distinct, each one of labels
        std::string centres;                   // 1 to 32 rising finite Hz, first > 0, <= 384000
        std::string powers;                    // labels x bands values, finite, >= 0
        std::optional<std::string> fullMix;    // exactly when contributors is not empty
        std::optional<std::string> coherent;
        std::optional<Auxiliary> auxiliary;
        std::optional<Phase> phase;

        // The field rules in order, packed arrays decoded to be checked.
        bool valid() const;
        bool operator==(const Field&) const = default;
    };

    std::int64_t fftSize = 0;
    std::string window;
    std::optional<Field> field;

    // A completed SPATIAL assembly, or nothing.
    static std::optional<ExternalOverlaySpatial> decode(const ExternalOverlayScene& scene);

    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlaySpatial&) const = default;
};

} // namespace kirvo::overlay
