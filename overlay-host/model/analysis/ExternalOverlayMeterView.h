#pragma once

// The meter-view document: one meter reading of the sender's meter view with the settings it was
// made with, chunked under "METER" (at most 16 KiB). Keys: the chunked analysis envelope (8000 to
// 384000 Hz), then "snapshot": "clearSerial" (canonical decimal, "0" allowed), "configuration"
// (at most 3000 bytes, never decoded here) and "meter" (the JSON text of a reading with 1 to 32
// labels of 1 to 24 bytes, equal labels allowed). Both texts are kept as received.

#include "model/analysis/AnalysisEnvelope.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kirvo::overlay {

struct ExternalOverlayMeterView : ChunkedAnalysisEnvelope {
    static constexpr std::size_t maximumBytes = chunkKind("METER")->maximumDocumentBytes;
    static constexpr std::size_t maximumConfigurationBytes = 3000;
    static constexpr std::size_t maximumLabels = 32;
    static constexpr std::size_t maximumLabelBytes = 24;

    struct Snapshot {
        std::string clearSerial;
        std::string configuration;
        std::string meter;

        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot;

    // A completed METER assembly, or nothing.
    static std::optional<ExternalOverlayMeterView> decode(const ExternalOverlayScene& scene);

    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlayMeterView&) const = default;
};

} // namespace kirvo::overlay
