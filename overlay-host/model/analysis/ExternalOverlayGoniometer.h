#pragma once

// The goniometer document: one snapshot of recent stereo points, chunked under "GONIO" (at most
// 160 KiB). Keys: the chunked analysis envelope (8000 to 384000 Hz), then "snapshot": "input"
// ("front", "rear", "downmix", "centreLfe", "ltRt"), then either "reason" (1 to 128 bytes) or the
// packed points "x", "y" (little-endian finite floats) and "age" (little-endian u32), 1 to 8192
// points, only at rates up to 192000 Hz. Ages lie in 1 ... maxAge and strictly decrease (oldest
// first); maxAge = min(sampleEnd, 1.5 * sampleRate rounded half away from zero). The packed
// texts are kept as received.

#include "model/analysis/AnalysisEnvelope.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

struct ExternalOverlayGoniometer : ChunkedAnalysisEnvelope {
    static constexpr std::size_t maximumBytes = chunkKind("GONIO")->maximumDocumentBytes;
    static constexpr std::array<std::string_view, 5> inputs{"front", "rear", "downmix", "centreLfe", "ltRt"};
    static constexpr std::size_t maximumReasonBytes = 128;
    static constexpr std::size_t maximumPoints = 8192;
    static constexpr double maximumPointsSampleRate = 192000.0;

    struct Snapshot {
        std::string input;
        std::optional<std::string> reason; // present: no points
        std::optional<std::string> x, y, age;

        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot;

    // A completed GONIO assembly, or nothing.
    static std::optional<ExternalOverlayGoniometer> decode(const ExternalOverlayScene& scene);

    // The largest age a point may have.
    std::uint64_t maximumAge() const noexcept;

    // The rules after the envelope (decodes each packed field once into scratch).
    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlayGoniometer&) const = default;
};

} // namespace kirvo::overlay
