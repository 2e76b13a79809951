#pragma once

// The transport steps document: the journal of the host transport observed while the meter
// captured, as packed 62-byte step records. Two forms decode into this record:
// - the live line "TRANSPORT\t1\t" + JSON, at most 8192 bytes and 1 to 32 steps;
// - the backfill, the TRANSPORTBASE chunked document, 1 to 65536 steps, whose "serial" equals the
//   chunk revision.
//
// Step record (little-endian, no gaps): 0 captureBegin i64, 8 captureEnd i64, 16 hostSampleBegin
// i64, 24 firstOrdinal u64, 32 lastOrdinal u64, 40 boundary u32, 44 frameRateBase u32,
// 48 frameRatePulldown u8, 49 frameRateDrop u8, 50 editOriginSeconds f64, 58 hasEditOrigin u8,
// 59 hasHostSample u8, 60 playing u8, 61 gap u8.
//
// Decoders are strict and all-or-nothing; `encode` writes the nine keys back (the packed text as
// received).

#include "wire-rules/OverlayLimits.h"
#include "model/scene/ChunkKinds.h"
#include "model/scene/ExternalOverlayScene.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo::overlay {

struct ExternalOverlayTransport {
    static constexpr std::size_t maximumBytes = chunkKind("TRANSPORTBASE")->maximumDocumentBytes; // either form
    static constexpr std::size_t recordBytes = 62;
    static constexpr std::int64_t maximumLiveSteps = 32;
    static constexpr std::int64_t maximumBackfillSteps = 65536;
    static constexpr std::string_view header = "TRANSPORT\t1\t";

    std::int64_t version = 0;  // exactly 1
    std::string epoch;         // canonical decimal, odd
    std::string generation;    // canonical decimal, not "0"
    std::string serial;        // canonical decimal, not "0"
    double sampleRate = 0.0;   // 1000 to 768000 Hz
    std::string retainedBegin; // non-negative canonical decimal: no step begins before it
    bool incomplete = false;
    std::int64_t count = 0; // steps in packed
    std::string packed;     // canonical base64 of count step records

    static bool isTransport(std::string_view line) noexcept { return line.starts_with("TRANSPORT\t"); }

    // The live line (line feed excluded), or nothing.
    static std::optional<ExternalOverlayTransport> decode(std::string_view line);
    // The reassembled TRANSPORTBASE document, or nothing (also when "serial" is not its revision).
    static std::optional<ExternalOverlayTransport> decodeBackfill(const ExternalOverlayScene& scene);

    // The packed-field and record checks alone: count 1 to 65536, retainedBegin >= 0, then the
    // canonical base64 of exactly count records, each valid and in order after the one before.
    static bool validatePacked(std::string_view packed, std::int64_t count, std::int64_t retainedBegin);
    // The same, decoding into scratch (its content replaced) so that a caller checking many
    // fields reuses one buffer.
    static bool validatePacked(std::string_view packed, std::int64_t count, std::int64_t retainedBegin,
                               std::string& scratch);

    std::string encode() const;

    std::uint64_t publicationEpoch() const noexcept;
    std::uint64_t publicationSerial() const noexcept;

    bool operator==(const ExternalOverlayTransport&) const = default;
};

} // namespace kirvo::overlay
