/*
 * Reads, checks and writes the goniometer snapshot, whose points travel as three parallel base64
 * texts. The field visitors move those texts unchanged; valid() unpacks them one after another
 * into a single buffer, with the size of x setting the size required of y and age. The age limit
 * comes from the envelope's sample end and rate, so the points cannot be judged from the snapshot
 * alone.
 */
#include "model/analysis/ExternalOverlayGoniometer.h"

#include "model/analysis/AnalysisRules.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/PackedBytes.h"

#include <algorithm>
#include <cmath>

namespace kirvo::overlay {

namespace {

using Goniometer = ExternalOverlayGoniometer;

template <class IO, class S>
void snapshotFields(IO& io, S& s) {
    io.text("input", s.input);
    io.optionalText("reason", s.reason);
    io.optionalText("x", s.x);
    io.optionalText("y", s.y);
    io.optionalText("age", s.age);
}

template <class IO, class G>
void goniometerFields(IO& io, G& g) {
    chunkedAnalysisEnvelopeFields(io, g);
    io.object("snapshot", g.snapshot, [](auto& inner, auto& s) { snapshotFields(inner, s); });
}

// Every age in 1 ... maxAge, each strictly below the one before.
bool agesDecrease(const std::string& bytes, std::uint64_t maxAge) noexcept {
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    // Starting one above maxAge lets one strict test serve the first point too. With maxAge 3 the
    // limit is 4: ages 3, 1 pass, 3, 3 fail at the second, and maxAge 0 admits no age.
    std::uint64_t limit = maxAge + 1;
    for (std::size_t k = 0; k < bytes.size(); k += 4) {
        const std::uint32_t age = readU32(at + k);
        if (age == 0 || age >= limit) return false;
        limit = age;
    }
    return true;
}

} // namespace

std::uint64_t ExternalOverlayGoniometer::maximumAge() const noexcept {
    // The envelope bounds the rate to 384000 Hz, so the rounded value fits easily.
    const auto byRate = static_cast<std::uint64_t>(std::llround(1.5 * sampleRate));
    // At 48000 Hz byRate is 72000, so a sample end of 1000 gives 1000, and a sample end of 72000
    // or more gives 72000.
    return std::min(sampleEndValue(), byRate);
}

bool ExternalOverlayGoniometer::valid() const {
    const Snapshot& s = snapshot;
    if (!isOneOf(inputs, std::string_view(s.input))) return false;
    // Returns before the rate limit for points, so a snapshot with a reason is still accepted
    // above 192000 Hz.
    if (s.reason) return hasByteLength(*s.reason, 1, maximumReasonBytes) && !s.x && !s.y && !s.age;
    if (sampleRate > maximumPointsSampleRate || !s.x || !s.y || !s.age) return false;
    // The size is bounded before anything is unpacked. One value takes 4 bytes in all three
    // arrays, so 100 points mean 400 bytes in each.
    const auto bytes = limits::base64DecodedSize(*s.x);
    if (!bytes || *bytes < 4 || *bytes > 4 * maximumPoints || *bytes % 4 != 0) return false;
    std::string scratch;
    if (!decodePackedOfSize(*s.x, *bytes, scratch) || !packedFloatsFinite(scratch)) return false;
    if (!decodePackedOfSize(*s.y, *bytes, scratch) || !packedFloatsFinite(scratch)) return false;
    // agesDecrease steps 4 bytes at a time and relies on the multiple of 4 established above.
    return decodePackedOfSize(*s.age, *bytes, scratch) && agesDecrease(scratch, maximumAge());
}

std::optional<Goniometer> ExternalOverlayGoniometer::decode(const ExternalOverlayScene& scene) {
    return decodeAnalysisScene<Goniometer>(scene, kAnalysisRates, [](auto& io, auto& r) { goniometerFields(io, r); });
}

std::string ExternalOverlayGoniometer::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { goniometerFields(io, r); });
}

} // namespace kirvo::overlay
