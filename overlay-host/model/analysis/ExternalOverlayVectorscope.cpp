/*
 * Reads, checks and writes one vectorscope trace. decode and encode go through the same field
 * list, so both directions use the same keys in the same order. The snapshot rules check the plain
 * values first, then the sizes of the packed texts, then their content. Packed texts are decoded
 * only into a scratch buffer, and the record keeps them as they arrived.
 */
#include "model/analysis/ExternalOverlayVectorscope.h"

#include "model/analysis/AnalysisRules.h"
#include "model/json/JsonFieldWriter.h"

#include <cmath>
#include <cstdint>

namespace kirvo::overlay {

namespace {

using Vectorscope = ExternalOverlayVectorscope;

template <class IO, class S>
void snapshotFields(IO& io, S& s) {
    io.text("source", s.source);
    io.text("axis", s.axis);
    io.number("persistence", s.persistence);
    io.boolean("autoGain", s.autoGain);
    io.number("visualGain", s.visualGain);
    io.optionalText("reason", s.reason);
    io.optionalText("x", s.x);
    io.optionalText("y", s.y);
    io.optionalText("segments", s.segments);
}

template <class IO, class V>
void vectorscopeFields(IO& io, V& v) {
    chunkedAnalysisEnvelopeFields(io, v);
    io.object("snapshot", v.snapshot, [](auto& inner, auto& s) { snapshotFields(inner, s); });
}

// Run starts: the first 0, each above the one before, all below points.
bool segmentsRise(const std::string& bytes, std::size_t points) noexcept {
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Two bytes make one start. The loop would skip a lone last byte, so the caller refuses odd
    // sizes first.
    for (std::size_t k = 0; k + 2 <= bytes.size(); k += 2) {
        const std::size_t start = readLittleEndian<std::uint16_t>(at + k);
        if (start >= points) return false;
        // With 8 points, starts 0, 3, 5 pass; 0, 3, 3 fail because a start repeats, and 1, 3 fail
        // because the first is not 0.
        if (k == 0 ? start != 0 : start <= readLittleEndian<std::uint16_t>(at + k - 2)) return false;
    }
    return true;
}

} // namespace

bool ExternalOverlayVectorscope::Snapshot::valid() const {
    if (!isOneOf(sources, std::string_view(source)) || !isOneOf(axes, std::string_view(axis))) return false;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused.
    if (!(persistence >= 0.0 && persistence <= 1.0)) return false;
    if (!(std::isfinite(visualGain) && visualGain > 0.0)) return false;
    // A reason stands in place of a trace: one packed text beside it refuses the snapshot.
    if (reason) return isOneOf(reasons, std::string_view(*reason)) && !x && !y && !segments;
    if (!x || !y || !segments) return false;
    const auto xBytes = limits::base64DecodedSize(*x);
    const auto segmentBytes = limits::base64DecodedSize(*segments);
    if (!xBytes || !segmentBytes) return false;
    // Four bytes per point: at a persistence of 0.15 the limit is 8192 points, so 32768 bytes.
    if (*xBytes < 4 || *xBytes > 4 * maximumPoints() || *xBytes % 4 != 0) return false;
    // A start takes two bytes and a point four, so half of xBytes means at most one run per point:
    // 3 points give 12 bytes and allow 6 bytes of starts.
    if (*segmentBytes < 2 || *segmentBytes % 2 != 0 || *segmentBytes > *xBytes / 2) return false;
    std::string scratch;
    if (!decodePackedOfSize(*x, *xBytes, scratch) || !packedFloatsFinite(scratch)) return false;
    // y is held to the size of x, so each point has both coordinates.
    if (!decodePackedOfSize(*y, *xBytes, scratch) || !packedFloatsFinite(scratch)) return false;
    return decodePackedOfSize(*segments, *segmentBytes, scratch) && segmentsRise(scratch, *xBytes / 4);
}

bool ExternalOverlayVectorscope::valid() const {
    // The rate limit concerns traces only: at 384000 Hz a snapshot with a reason passes here and
    // one with a trace does not.
    return snapshot.valid() && (snapshot.reason || sampleRate <= maximumTraceSampleRate);
}

std::optional<Vectorscope> ExternalOverlayVectorscope::decode(const ExternalOverlayScene& scene) {
    return decodeAnalysisScene<Vectorscope>(scene, kAnalysisRates, [](auto& io, auto& r) { vectorscopeFields(io, r); });
}

std::string ExternalOverlayVectorscope::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { vectorscopeFields(io, r); });
}

} // namespace kirvo::overlay
