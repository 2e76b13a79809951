#pragma once

// The correlation document: the sender's rolling phase correlation of six channel-pair groups, one
// line "CORRELATION\t1\t" + JSON of at most 8192 bytes. Keys: the analysis envelope with
// "sampleRate" 1000 to 768000 Hz, then "snapshot": "integrationSeconds" (0.05 ... 1),
// "minLevelDb" (-99 ... -30) and "groups": exactly "front", "sides", "rears", "sideRear",
// "heights", "bedTop" in that order. An unavailable group has no "correlation", "count" 0 and
// "frozen" false.

#include "model/analysis/AnalysisEnvelope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

inline constexpr AnalysisRateRange kCorrelationRates{kMinimumDocumentSampleRate, kMaximumDocumentSampleRate};

struct ExternalOverlayCorrelation : AnalysisEnvelope {
    static constexpr std::string_view header = "CORRELATION\t1\t";
    static constexpr std::array<std::string_view, 6> groups{"front", "sides", "rears", "sideRear", "heights", "bedTop"};
    static constexpr std::size_t maximumReasonBytes = 48;
    static constexpr std::int64_t maximumCount = 768000; // samples

    struct Group {
        std::string name;
        bool available = false;
        std::optional<std::string> reason;                     // at most 48 bytes, may be empty
        std::optional<double> correlation;                     // -1 ... 1
        bool frozen = false;                                   // held below minLevelDb
        std::int64_t count = 0;                                // samples in the window, 0 ... 768000
        std::optional<double> midPower, sidePower, rmsL, rmsR; // finite, >= 0

        // The group rules in order (the name is judged by the document).
        bool valid() const noexcept;

        bool operator==(const Group&) const = default;
    };

    struct Snapshot {
        double integrationSeconds = 0.0; // seconds
        double minLevelDb = 0.0;         // dB
        std::vector<Group> groups;

        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot;

    static bool isCorrelation(std::string_view line) noexcept { return line.starts_with("CORRELATION\t"); }
    // The line (line feed excluded), or nothing.
    static std::optional<ExternalOverlayCorrelation> decode(std::string_view line);

    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlayCorrelation&) const = default;
};

} // namespace kirvo::overlay
