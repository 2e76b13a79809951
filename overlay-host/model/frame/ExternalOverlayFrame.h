#pragma once

// The frame line: the live readings of one meter plug-in instance, one JSON object per line.
//
// `decode` is strict and all-or-nothing; `encode` writes the record back with the same keys
// (required keys always, optional ones only when present, decimal counters as strings). The
// rule functions (`valid` of the record, the channel and the transport) are pure, so the
// plug-in's frame writer can apply the very rules this reader applies before it sends a line.

#include "wire-rules/OverlayLimits.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlayFrame {
    static constexpr std::size_t maximumBytes = kMaximumLineBytes;
    static constexpr std::size_t maximumChannels = 17;

    struct Channel {
        std::string label;             // 1 to 32 bytes of UTF-8, no Cc/Cf scalar
        std::optional<double> peak;    // >= 0 when present (linear)
        std::optional<double> tp;      // >= 0 when present (linear)
        std::optional<double> rms;     // >= 0 when present (linear)
        std::optional<double> peakMax; // any
        std::optional<double> tpMax;   // any

        // The channel rule: label, then peak, tp and rms absent or >= 0 (NaN refused).
        bool valid() const noexcept;
        bool operator==(const Channel&) const = default;
    };

    struct Transport {
        std::string hostSample;  // signed canonical decimal, samples
        std::int32_t frames = 0; // > 0; hostSample + frames <= 2^63 - 1
        bool playing = false;
        std::int64_t frameRateBase = 0; // see isValidFrameRate
        bool frameRatePulldown = false;
        bool frameRateDrop = false;
        double editOriginSeconds = 0.0; // finite
        bool hasSessionTimecode = false;

        // The transport rule: hostSample, frames and the end they reach, a finite edit origin,
        // then the frame-rate rule.
        bool valid() const noexcept;
        bool operator==(const Transport&) const = default;
    };

    std::int64_t version = 0;              // exactly 1
    std::string epoch;                     // canonical decimal, odd
    std::string sequence;                  // canonical decimal, not "0": the frame's serial
    std::string samples;                   // non-negative canonical decimal
    std::string since;                     // non-negative canonical decimal
    std::optional<std::string> captureEnd; // non-negative canonical decimal when present
    std::int64_t layoutVersion = 0;        // > 0
    double sampleRate = 0.0;               // Hz, 1000 to 768000
    double seconds = 0.0;                  // finite, >= 0
    bool running = false;
    // Meter readings, taken as they come; absent when the reading is not available.
    std::optional<double> m, s, i, mMax, sMax, lra, tpMaxDb, corr;
    std::optional<Transport> transport;
    std::vector<Channel> channels; // 1 to maximumChannels

    // The frame of one line (line feed excluded), or nothing when any rule refuses it: empty or
    // longer than maximumBytes, not strict JSON (StrictJson.h), a missing required key or a wrong
    // type, an integer that does not fit its field, or a record that is not `valid()`.
    static std::optional<ExternalOverlayFrame> decode(std::string_view line);

    // The record as one JSON object (no line feed). Written as it stands: a record that is not
    // valid gives a text the decoder refuses.
    std::string encode() const;

    // Every value rule of the line, in the reader's order (the JSON shape aside).
    bool valid() const noexcept;

    // The values of "epoch" and "sequence"; 0 for a text that is not a canonical decimal.
    std::uint64_t publicationEpoch() const noexcept;
    std::uint64_t publicationSequence() const noexcept;

    bool operator==(const ExternalOverlayFrame&) const = default;
};

} // namespace kirvo::overlay
