/*
 * Converts clock runs between packed records and AnalysisClockRun values. The snapshot's frame
 * range must be filled in before decode is called, because the records are checked against it;
 * gaps between runs are allowed. encode checks only that the output has room, not that the runs
 * are ordered or in range.
 */
#include "wire/RerovevClockRuns.h"

#include "wire/LittleEndian.h"

#include <cmath>
#include <limits>
#include <new>
#include <vector>

namespace kirvo {

bool RerovevClockRuns::decode(const std::uint8_t* bytes, std::size_t size, AnalysisSnapshot& snapshot) noexcept {
    if (size % kRecordBytes != 0 || size > kMaxBytes) return false;
    if (bytes == nullptr && size != 0) return false;
    if (snapshot.actualFrames < 1 || snapshot.actualFrames > static_cast<std::int32_t>(kMaxRecords)) return false;
    // The bound on sampleStart is tested first, so adding the frames cannot overflow.
    if (snapshot.sampleStart < 0 || snapshot.sampleStart > std::numeric_limits<std::int64_t>::max() - snapshot.actualFrames ||
        snapshot.sampleEnd != snapshot.sampleStart + snapshot.actualFrames)
        return false;

    const std::size_t count = size / kRecordBytes;
    std::vector<AnalysisClockRun> runs;
    try {
        runs.reserve(count);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Starting from sampleStart puts the first record through the same order check as the rest.
    // With frames 1000 to 1100, runs 1000-1040 and 1050-1100 pass, but a second run starting at
    // 1039 fails.
    auto previousEnd = static_cast<std::uint64_t>(snapshot.sampleStart);
    const auto sampleEnd = static_cast<std::uint64_t>(snapshot.sampleEnd);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* r = bytes + i * kRecordBytes;
        const std::uint64_t localStart = le::get64(r);
        const std::uint64_t localEnd = le::get64(r + 8);
        const std::int64_t origin = le::getI64(r + 16);
        const double seconds = le::getF64(r + 24);
        const std::uint8_t playing = r[32];
        if (localStart < previousEnd) return false;
        // sampleEnd fits a signed 64-bit value, so positions that pass here survive the casts back
        // to signed.
        if (localEnd <= localStart || localEnd > sampleEnd) return false;
        // Compared as unsigned: a negative origin reads as huge and fails.
        if (static_cast<std::uint64_t>(origin) > localStart) return false;
        if (!std::isfinite(seconds) || playing > 1) return false;
        runs.push_back({static_cast<std::int64_t>(localStart), static_cast<std::int64_t>(localEnd), origin, seconds,
                        playing == 1});
        previousEnd = localEnd;
    }
    // Reached only when the last record has passed, so a bad record leaves the old runs in place.
    snapshot.clockRuns = std::move(runs);
    return true;
}

std::size_t RerovevClockRuns::encode(std::span<const AnalysisClockRun> runs, std::uint8_t* out,
                                     std::size_t capacity) noexcept {
    if (runs.empty()) return 0;
    // Dividing the capacity avoids overflow in a product: 98 bytes hold 2 whole records, so 3 runs
    // are refused.
    if (out == nullptr || runs.size() > capacity / kRecordBytes) return 0;
    std::uint8_t* p = out;
    for (const auto& run : runs) {
        le::put64(p, static_cast<std::uint64_t>(run.localStart));
        le::put64(p + 8, static_cast<std::uint64_t>(run.localEnd));
        le::put64(p + 16, static_cast<std::uint64_t>(run.originSample));
        le::putF64(p + 24, run.seconds);
        p[32] = run.playing ? 1 : 0;
        p += kRecordBytes;
    }
    return runs.size() * kRecordBytes;
}

} // namespace kirvo
