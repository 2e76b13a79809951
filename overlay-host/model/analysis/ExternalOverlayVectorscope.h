#pragma once

// The vectorscope document: one trace of the sender's vectorscope, chunked under "VECTOR" (at most
// 896 KiB). Keys: the chunked analysis envelope (8000 to 384000 Hz), then "snapshot": "source",
// "axis", "persistence" (0 ... 1 s), "autoGain", "visualGain" (finite, > 0), then either "reason"
// alone or the packed "x", "y" (little-endian finite floats) and "segments" (little-endian u16
// run starts: 0 first, rising, below the point count). At most 8192 points when persistence is
// 0.15 or less, else 65536; a trace only at rates up to 192000 Hz. Packed texts are kept as
// received.

#include "model/analysis/AnalysisEnvelope.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

struct ExternalOverlayVectorscope : ChunkedAnalysisEnvelope {
    static constexpr std::size_t maximumBytes = chunkKind("VECTOR")->maximumDocumentBytes;
    static constexpr std::array<std::string_view, 5> sources{"front", "rear", "downmix", "centreLfe", "ltRt"};
    static constexpr std::array<std::string_view, 2> axes{"ms", "xy"};
    static constexpr std::array<std::string_view, 2> reasons{"Waiting for signal", "Source unavailable"};
    static constexpr double shortPersistence = 0.15; // seconds: at or below it, the smaller budget
    static constexpr std::size_t shortTracePoints = 8192;
    static constexpr std::size_t longTracePoints = 65536;
    static constexpr double maximumTraceSampleRate = 192000.0;

    struct Snapshot {
        std::string source;
        std::string axis;
        double persistence = 0.0; // seconds of audio
        bool autoGain = false;
        double visualGain = 1.0;
        std::optional<std::string> reason; // present: no trace
        std::optional<std::string> x, y, segments;

        // The largest number of points the persistence allows.
        std::size_t maximumPoints() const noexcept {
            return persistence > shortPersistence ? longTracePoints : shortTracePoints;
        }
        // The snapshot rules in order, packed arrays decoded to be checked.
        bool valid() const;

        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot;

    // A completed VECTOR assembly, or nothing.
    static std::optional<ExternalOverlayVectorscope> decode(const ExternalOverlayScene& scene);

    // The snapshot rules, then a trace only up to 192000 Hz.
    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlayVectorscope&) const = default;
};

} // namespace kirvo::overlay
