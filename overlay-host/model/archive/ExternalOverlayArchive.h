#pragma once

// The archive document: the publishing meter's stopped programme generations, carried only as
// the ARCHIVE chunked document (at most 32 MiB of JSON). Each segment is one archived generation
// with its per-second measurements (packed 33-byte second records, as in the seconds document)
// and optionally its transport steps (packed 62-byte step records, as in the transport document).
// Short tails carry the finer history rows at the end of some segments: "short" belongs to the
// last segment, each element of "shorts" to the segment its history's "generation" names.
//
// The decoder is strict and all-or-nothing: every segment, every tail and their cross-references
// are checked. `encode` writes the record back with the same keys, "short" and "shorts" only when
// present (packed texts as received).

#include "model/history/ExternalOverlayHistory.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay {

struct ExternalOverlayArchive {
    static constexpr std::size_t maximumBytes = chunkKind("ARCHIVE")->maximumDocumentBytes;
    static constexpr std::size_t maximumSegments = 43200;
    // Per-second slots: every segment's count plus one separator slot between neighbours.
    static constexpr std::int64_t maximumSlots = 86400;
    static constexpr std::int64_t maximumSegmentCount = 86400;
    static constexpr std::int64_t maximumTransportCount = 65536;
    static constexpr std::size_t maximumShorts = 5999;
    static constexpr std::size_t maximumTailRows = 6000; // "short" and all "shorts" together
    static constexpr std::size_t maximumSourceIdBytes = 128;
    static constexpr double minimumSampleRate = 8000.0;
    static constexpr double maximumSampleRate = 192000.0;

    // One archived generation.
    struct Segment {
        std::string generation;         // canonical decimal, not "0"
        std::string revision;           // canonical decimal, not "0"
        std::string selection;          // canonical decimal, not "0"
        double sampleRate = 0.0;        // 8000 to 192000 Hz
        std::string origin;             // non-negative canonical decimal: first captured sample
        std::string captureLast;        // signed canonical decimal > origin: where the segment ends
        std::string firstSecond;        // canonical decimal: second of the first measurement
        std::int64_t count = 0;         // 1 to 86400 measurements; firstSecond + count <= 2^53 - 1
        bool hasOriginalOrigin = false; // carried through unchecked, like the three below
        bool transportIncomplete = false;
        bool incomplete = false;
        bool truncated = false;
        std::string measurements;        // canonical base64 of count packed second records
        std::int64_t transportCount = 0; // 0 to min(count, 65536)
        std::string transport;           // canonical base64 of transportCount step records, or ""

        // The segment rules on their own.
        bool valid() const;
        // The same, decoding the packed fields into scratch (content replaced).
        bool valid(std::string& scratch) const;
        bool operator==(const Segment&) const = default;
    };

    // The finer history at the end of one segment.
    struct ShortTail {
        std::string revision;            // the segment's "revision", as text
        ExternalOverlayHistory history;  // 1 to 6000 rows, matched to the segment
        std::int64_t transportCount = 0; // 0 to 65536
        std::string transport;           // canonical base64 of transportCount step records, or ""

        // The tail rules against one segment and the document's "epoch" and "serial" texts.
        bool valid(std::string_view epoch, std::string_view serial, const Segment& segment) const;
        bool valid(std::string_view epoch, std::string_view serial, const Segment& segment, std::string& scratch) const;
        bool operator==(const ShortTail&) const = default;
    };

    std::int64_t version = 0;                     // exactly 1
    std::string epoch;                            // canonical decimal, odd
    std::string serial;                           // canonical decimal, not "0", the chunk revision
    std::string sourceId;                         // 1 to 128 bytes, no NUL
    std::string archiveEpoch;                     // canonical decimal, not "0"
    std::string liveGeneration;                   // canonical decimal ("0" allowed); no segment has it
    std::vector<Segment> segments;                // at most 43200, generations unique
    std::optional<ShortTail> shortTail;           // "short": the last segment's tail
    std::optional<std::vector<ShortTail>> shorts; // "shorts": only with "short", at most 5999

    // The reassembled ARCHIVE document, or nothing (also when "serial" is not its revision or the
    // text passes maximumBytes, whether or not an assembler limited it).
    static std::optional<ExternalOverlayArchive> decode(const ExternalOverlayScene& scene);
    // The canonical-decimal test shared by every document.
    static std::optional<std::uint64_t> decimal(std::string_view text) noexcept;

    std::string encode() const;
    std::uint64_t publicationEpoch() const noexcept;
    std::uint64_t publicationSerial() const noexcept;
    bool operator==(const ExternalOverlayArchive&) const = default;
};

} // namespace kirvo::overlay
