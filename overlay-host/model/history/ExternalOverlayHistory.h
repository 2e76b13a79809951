#pragma once

// The history document: the publishing meter's short loudness history, one row per measurement
// step with the capture interval [begin, end) it covers and up to four readings. Forms:
// - the live line "HISTORY\t1\t" + JSON, at most 8192 bytes, 0 to 32 rows;
// - the backfill, the HISTORYBASE chunked document, 33 to 6000 rows, "serial" equal to the chunk
//   revision;
// - the short tail embedded in the archive document, 1 to 6000 rows (`validArchive`).
//
// Decoders are strict and all-or-nothing; `encode` writes the record back with the same keys,
// absent readings left out.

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

struct ExternalOverlayHistory : LoudnessSeriesHead {
    static constexpr std::string_view header = "HISTORY\t1\t";
    static constexpr RowRange liveRows{0, 32};
    static constexpr RowRange backfillRows{33, 6000};
    static constexpr RowRange archiveRows{1, 6000};
    static constexpr std::size_t maximumBackfillBytes = chunkKind("HISTORYBASE")->maximumDocumentBytes;

    // Flag bits of a row.
    static constexpr std::uint8_t flagDeleted = 8;       // all four readings absent
    static constexpr std::uint8_t flagTruePeakZero = 32; // "tp" absent
    static constexpr std::uint8_t maximumFlags = 63;

    struct Row {
        std::string epoch;                   // canonical decimal, any value
        std::string seq;                     // canonical decimal, not "0"
        std::string begin;                   // non-negative canonical decimal, capture samples
        std::string end;                     // non-negative canonical decimal > begin (exclusive)
        std::optional<double> m, s, tp, rms; // finite when present
        std::uint8_t flags = 0;              // 0 to 63, see the flag bits

        bool valid() const noexcept;
        bool operator==(const Row&) const = default;
    };

    // epoch, generation, selection, serial, sampleRate: LoudnessSeriesHead
    std::int64_t step = 0; // samples per row, 1 to 768000
    std::vector<Row> rows; // in capture order, neighbours never overlapping

    static bool isHistory(std::string_view line) noexcept { return line.starts_with("HISTORY\t"); }

    static std::optional<ExternalOverlayHistory> decode(std::string_view line);
    static std::optional<ExternalOverlayHistory> decodeBackfill(const ExternalOverlayScene& scene);
    // The document rules with 1 to 6000 rows: an archived generation's short tail.
    static bool validArchive(const ExternalOverlayHistory& history) noexcept;

    // The document rules with rows in the given range.
    bool valid(RowRange rowRange) const noexcept;

    std::string encode() const;

    bool operator==(const ExternalOverlayHistory&) const = default;
};

} // namespace kirvo::overlay
