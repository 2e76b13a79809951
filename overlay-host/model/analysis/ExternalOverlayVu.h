#pragma once

// The VU document: one reading per channel, one line "VU\t1\t" + JSON of at most 8192 bytes.
// Keys: the analysis envelope (8000 to 384000 Hz), "mode" ("all", "lr", "lcr", "bed",
// "heights", "downmix"), "readings" (optional: 1 to 32, labels unique, at least one available).

#include "model/analysis/AnalysisEnvelope.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlayVu : AnalysisEnvelope {
    static constexpr std::string_view header = "VU\t1\t";
    static constexpr std::array<std::string_view, 6> modes{"all", "lr", "lcr", "bed", "heights", "downmix"};
    static constexpr std::size_t maximumReadings = 32;
    static constexpr std::size_t maximumLabelBytes = 32;

    struct Reading {
        std::string label;          // 1 to 32 UTF-8 bytes
        std::optional<double> dbfs; // dBFS; absent draws as minus infinity; must be absent when unavailable
        bool clip = false;          // false when unavailable
        bool available = false;

        bool operator==(const Reading&) const = default;
    };

    std::string mode;
    std::optional<std::vector<Reading>> readings; // absent: the source is unavailable

    static bool isVu(std::string_view line) noexcept { return line.starts_with("VU\t"); }
    // The line (line feed excluded), or nothing.
    static std::optional<ExternalOverlayVu> decode(std::string_view line);

    bool valid() const;
    std::string encode() const;

    bool operator==(const ExternalOverlayVu&) const = default;
};

} // namespace kirvo::overlay
