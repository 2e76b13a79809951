#pragma once

// The downmix document: one snapshot of the sender's Lo/Ro downmix, one line "DOWNMIX\t1\t" + JSON
// of at most 8192 bytes. Keys: the analysis envelope (8000 to 384000 Hz), then "snapshot":
// "includeLFE", and either "reason" ("Waiting for input" or "Source unavailable") alone, or
// "peak" and "rms" (two entries, null or finite), "correlation" (optional, -1 ... 1) and "meter"
// (at most 5000 bytes: the JSON text of a meter reading valid for 2 channels). "meter" is kept
// as the text received; its decoded reading serves the check only.
//
// `Meter` is the meter reading the downmix, bridge and meter-view documents carry as text.

#include "model/analysis/AnalysisEnvelope.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlayDownmix : AnalysisEnvelope {
    static constexpr std::string_view header = "DOWNMIX\t1\t";
    static constexpr std::array<std::string_view, 2> reasons{"Waiting for input", "Source unavailable"};
    static constexpr std::size_t maximumMeterBytes = 5000;

    // Levels in dB; an absent entry (JSON null) is minus infinity.
    using Levels = std::vector<std::optional<double>>;

    struct Meter {
        struct Main {
            Levels peak, ppm1, ppm2, kRms, rms;
        };
        struct Weighted {
            Levels rms;
        };

        std::optional<std::vector<std::string>> labels;        // no rule here
        std::optional<std::vector<std::uint8_t>> availability; // no rule here
        std::string badge;                                     // 1 to 64 bytes
        std::string readoutLabel;                              // 1 to 32 bytes
        std::vector<std::string> zoneColours;                  // 5 entries of 1 to 32 bytes
        std::string ppmType;                                   // 1 to 32 bytes
        Main main;
        std::optional<Weighted> weighted;
        Levels digitalPeak, peakHold, rmsMaxMarker;
        std::vector<bool> clipLed;
        std::vector<std::uint32_t> events;

        // The reading of one JSON text ("settings" and unknown keys ignored; "events" entries
        // must fit u32), or nothing when the text is not strict JSON or a key is missing or of
        // the wrong type.
        static std::optional<Meter> decode(std::string_view json);

        // The check for a reading of channels channels: the texts' lengths, then clipLed and
        // events of channels entries, then every level array of channels entries, each null or
        // finite. "labels" and "availability" take no part.
        bool valid(std::size_t channels) const noexcept;

        // The check for a reading that names its channels (the bridge and meter-view readings):
        // "labels" present with 1 to maximumLabels entries of 1 to maximumLabelBytes bytes,
        // pairwise distinct (byte for byte) when distinctLabels; "availability" present with one
        // 0 or 1 per label; then valid() for that many channels.
        bool validLabelled(std::size_t maximumLabels, std::size_t maximumLabelBytes, bool distinctLabels) const;
    };

    struct Snapshot {
        bool includeLFE = false;
        std::optional<std::string> reason;
        std::optional<Levels> peak, rms;
        std::optional<double> correlation;
        std::optional<std::string> meter;

        bool operator==(const Snapshot&) const = default;
    };

    Snapshot snapshot;

    static bool isDownmix(std::string_view line) noexcept { return line.starts_with("DOWNMIX\t"); }
    // The line (line feed excluded), or nothing.
    static std::optional<ExternalOverlayDownmix> decode(std::string_view line);

    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlayDownmix&) const = default;
};

} // namespace kirvo::overlay
