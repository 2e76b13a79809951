/*
 * Turns an uploaded packet into a snapshot in two phases: it checks the raw buffer from header to
 * samples, then builds a local snapshot and moves it over the caller's. Each check leans on
 * earlier ones: the header limits keep the size arithmetic small, and the exact size match keeps
 * the later reads inside the buffer. Sample storage is allocated only after the checks have
 * passed.
 */
#include "wire/RerovevAnalysisPacket.h"

#include "limits/CoreLimits.h"
#include "wire/AnalysisWire.h"
#include "wire/LittleEndian.h"

#include <cstring>
#include <limits>
#include <new>

namespace kirvo {

bool RerovevAnalysisPacket::decode(const std::uint8_t* bytes, std::size_t size, AnalysisSnapshot& snapshot) noexcept {
    using AW = AnalysisWire;
    if (bytes == nullptr || size < static_cast<std::size_t>(AW::kHeaderBytes) || size > kMaxUploadBytes) return false;
    AW::Header h;
    AW::readHeader(bytes, size, h);
    if (std::memcmp(h.magic, AW::kMagic, 4) != 0 || h.version != AW::kVersionFloat32 ||
        h.headerLength != AW::kHeaderBytes || h.totalLength != size)
        return false;
    if (h.channels < 1 || h.channels > kMaxUploadChannels) return false;
    if (h.actualFrames < 1 || h.actualFrames > kMaxUploadFrames || h.requestedFrames != h.actualFrames) return false;
    if (!limits::isSupportedSampleRate(h.sampleRateHz)) return false;
    // A counter with its top bit set turns negative in the cast and is refused. Generation must be
    // at least 1, while epoch 0 is valid.
    if (static_cast<std::int32_t>(h.generation) <= 0 || static_cast<std::int32_t>(h.continuityEpoch) < 0 ||
        h.totalDroppedFrames < 0)
        return false;
    if (h.ready != 1) return false;
    // Comparing with the maximum minus the frames keeps the addition in the second test from
    // overflowing.
    if (h.sampleStart > std::numeric_limits<std::int64_t>::max() - h.actualFrames ||
        h.sampleEnd != h.sampleStart + h.actualFrames)
        return false;

    const std::size_t channels = h.channels;
    const std::size_t frames = static_cast<std::size_t>(h.actualFrames);
    // A label takes a length byte and 1 to 32 text bytes, so two channels need 4 to 66 bytes.
    if (h.labelsLength < 2 * channels || h.labelsLength > 33 * channels) return false;
    if (size != AW::kHeaderBytes + h.labelsLength + channels + 4 * channels * frames) return false;

    const std::size_t labelsEnd = AW::kHeaderBytes + h.labelsLength;
    std::size_t pos = AW::kHeaderBytes;
    for (std::size_t c = 0; c < channels; ++c) {
        if (pos >= labelsEnd) return false;
        const std::size_t len = bytes[pos];
        // pos is below labelsEnd, so the subtraction cannot wrap. The length must leave the whole
        // label inside the table.
        if (len < 1 || len > limits::kMaxLabelBytes || len > labelsEnd - pos - 1) return false;
        pos += 1 + len;
    }
    // Unused bytes in the table would shift the availability bytes and samples that follow it.
    if (pos != labelsEnd) return false;
    for (std::size_t c = 0; c < channels; ++c)
        if (bytes[pos + c] != 1) return false;
    const std::size_t samplesAt = pos + channels;
    const std::size_t count = channels * frames;
    if (!le::allFiniteF32(bytes + samplesAt, count)) return false;

    AnalysisSnapshot out;
    try {
        out.labels.reserve(channels);
        // This second walk needs no bounds checks, because the first has already proved each
        // length.
        std::size_t lp = AW::kHeaderBytes;
        for (std::size_t c = 0; c < channels; ++c) {
            const std::size_t len = bytes[lp];
            out.labels.emplace_back(reinterpret_cast<const char*>(bytes + lp + 1), len);
            lp += 1 + len;
        }
        out.availability.assign(channels, 1);
        out.samples.resize(count);
    } catch (const std::bad_alloc&) {
        // Only the local snapshot is lost. An exception leaving this noexcept method would end the
        // process.
        return false;
    }
    le::getF32s(bytes + samplesAt, count, out.samples.data());
    out.generation = h.generation;
    out.sampleRate = h.sampleRateHz;
    out.channels = static_cast<std::int32_t>(channels);
    out.requestedFrames = h.actualFrames;
    out.actualFrames = h.actualFrames;
    out.sampleStart = h.sampleStart;
    out.sampleEnd = h.sampleEnd;
    out.continuityEpoch = h.continuityEpoch;
    out.totalDroppedFrames = h.totalDroppedFrames;
    out.ready = true;
    snapshot = std::move(out);
    return true;
}

} // namespace kirvo
