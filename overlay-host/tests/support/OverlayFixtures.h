#pragma once

// Builders for overlay documents in tests, the fixture tool and benchmarks: packed step and
// second records laid byte by byte at their documented offsets, valid documents of a given size,
// and the chunk lines that carry a document.

#include "model/archive/ExternalOverlayArchive.h"
#include "model/history/ExternalOverlayHistory.h"
#include "model/seconds/ExternalOverlaySeconds.h"
#include "model/transport/ExternalOverlayTransport.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo::overlay::fixtures {

// One transport step as its fields; packed to the 62-byte record.
struct Step {
    std::int64_t captureBegin = 0;
    std::int64_t captureEnd = 0;
    std::int64_t hostSampleBegin = 0;
    std::uint64_t firstOrdinal = 0;
    std::uint64_t lastOrdinal = 0;
    std::uint32_t boundary = 0;
    std::uint32_t frameRateBase = 0;
    std::uint8_t frameRatePulldown = 0;
    std::uint8_t frameRateDrop = 0;
    double editOriginSeconds = 0.0;
    std::uint8_t hasEditOrigin = 0;
    std::uint8_t hasHostSample = 0;
    std::uint8_t playing = 0;
    std::uint8_t gap = 0;
};

// One packed second: flags and the raw bits of m, s, tp, rms.
struct SecondRecord {
    std::uint8_t flags = 1;
    std::array<std::uint64_t, 4> readings{};
};

std::vector<std::uint8_t> packSteps(const std::vector<Step>& steps);
std::vector<std::uint8_t> packSeconds(const std::vector<SecondRecord>& records);

// The bits of a finite reading; ExternalOverlaySeconds::absentReadingBits stands for absent.
std::uint64_t readingBits(double value);

// n valid steps in order: 1000 samples each from capture 0, ordinals 2k to 2k+1, 25 fps playing.
std::vector<Step> validSteps(std::size_t n);
// n valid seconds, flags 1, with readings.
std::vector<SecondRecord> validSeconds(std::size_t n);

// Valid documents (serial "1" unless given) with n steps / rows / records.
ExternalOverlayTransport transportDocument(const std::vector<Step>& steps, std::string serial = "1");
ExternalOverlayHistory historyDocument(std::size_t rows, std::string serial = "1");
ExternalOverlaySeconds secondsRowDocument(std::size_t rows, std::string serial = "1");
ExternalOverlaySeconds secondsPackedDocument(const std::vector<SecondRecord>& records, std::string serial = "1",
                                             std::string start = "0");

// A valid archive segment: generation gen, count seconds from second 0 (capture 0 to
// count * 48000), revision "7", selection "2", 48 kHz, transportSteps steps of validSteps.
ExternalOverlayArchive::Segment archiveSegment(std::uint64_t gen, std::int64_t count, std::int64_t transportSteps = 0);
// A valid short tail of segment under the archive's epoch "3" and the given serial: rows history
// rows ending at the segment's captureLast, transportSteps steps of validSteps.
ExternalOverlayArchive::ShortTail archiveTail(const ExternalOverlayArchive::Segment& segment, std::size_t rows,
                                              std::string serial = "1", std::int64_t transportSteps = 0);
// A valid archive (epoch "3", live generation "0") with segments of one second each, generations
// 1 to segments; the last tails segments get a tail of one row and tailSteps steps ("short" for
// the last, "shorts" for the others).
ExternalOverlayArchive archiveDocument(std::size_t segments, std::size_t tails = 0, std::int64_t tailSteps = 0,
                                       std::string serial = "1");
// Transport steps per tail (at most 65,536) so that an archiveDocument of these segments and
// tails, padded, stays within size bytes with the tails' strings filling most of it.
std::int64_t archiveTailStepsFor(std::size_t segments, std::size_t tails, std::size_t size);
// json with an ignored "padding" key added so that it is exactly size bytes, or nothing when it
// does not fit (json longer, or too little room for the key).
std::optional<std::string> paddedTo(std::string json, std::size_t size);

// The JSON object with "version":1 put first (every chunked document carries it).
std::string withVersion(std::string_view json);

// The chunk lines (no line feeds) that carry document under tag and revision: 4096-byte chunks.
std::vector<std::string> chunkLines(std::string_view tag, std::uint64_t revision, std::string_view document);
// One chunk line from its six fields as given.
std::string chunkLine(std::string_view tag, std::string_view revision, std::string_view index, std::string_view count,
                      std::string_view base64);

} // namespace kirvo::overlay::fixtures
