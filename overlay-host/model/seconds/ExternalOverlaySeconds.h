#pragma once

// The seconds document: per-second loudness readings numbered by consecutive second indexes.
// Exactly one of two shapes:
// - row form: "rows" (and no "start", "count", "packed"); the live line "SECONDS\t1\t" + JSON with
//   0 to 32 rows, or a SECONDSBASE backfill with 33 to 1800 rows;
// - packed form: "start", "count" and "packed" (and no "rows"), backfill only, 33 to 86400
//   records of 33 bytes: 0 flags u8, then m, s, tp, rms as little-endian binary64 at 1, 9, 17,
//   25, each finite or the quiet NaN 0x7FF8000000000000 standing for an absent reading.
// The backfill's "serial" equals its chunk revision. Seconds never pass 2^53 - 2.
//
// Decoders are strict and all-or-nothing; `encode` writes the record back with the same keys,
// absent keys and readings left out (the packed text as received).

#include "model/history/LoudnessSeries.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlaySeconds : LoudnessSeriesHead {
    static constexpr std::string_view header = "SECONDS\t1\t";
    static constexpr RowRange liveRows{0, 32};
    static constexpr RowRange backfillRows{33, 1800};
    static constexpr RowRange packedRecords{33, 86400};
    static constexpr std::size_t maximumBackfillBytes = chunkKind("SECONDSBASE")->maximumDocumentBytes;
    static constexpr std::size_t recordBytes = 33;
    static constexpr std::uint64_t absentReadingBits = 0x7FF8000000000000ull;
    static constexpr std::uint64_t maximumSecond = 9007199254740990ull; // 2^53 - 2
    static constexpr std::uint8_t maximumFlags = 31;

    struct Row {
        std::string second;                  // canonical decimal, at most maximumSecond
        std::optional<double> m, s, tp, rms; // finite when present
        std::uint8_t flags = 0;              // 0 to 31

        bool valid() const noexcept;
        bool operator==(const Row&) const = default;
    };

    // epoch, generation, selection, serial, sampleRate: LoudnessSeriesHead
    std::string origin;                   // canonical decimal: the series' capture origin
    std::optional<std::vector<Row>> rows; // row form
    std::optional<std::string> start;     // packed form: second of the first record
    std::optional<std::int64_t> count;    // packed form: records
    std::optional<std::string> packed;    // packed form: base64 of count records

    static bool isSeconds(std::string_view line) noexcept { return line.starts_with("SECONDS\t"); }

    static std::optional<ExternalOverlaySeconds> decode(std::string_view line);
    static std::optional<ExternalOverlaySeconds> decodeBackfill(const ExternalOverlayScene& scene);

    // Base64 (padding required, spare bits free) of exactly count valid records; count outside
    // 1 to 86400 refuses.
    static bool validatePacked(std::string_view packed, std::int64_t count);
    // The same, decoding into scratch (its content replaced) so that a caller checking many
    // fields reuses one buffer.
    static bool validatePacked(std::string_view packed, std::int64_t count, std::string& scratch);

    std::string encode() const;

    bool operator==(const ExternalOverlaySeconds&) const = default;
};

} // namespace kirvo::overlay
