/*
 * Reads, checks and writes the journal of transport steps. The live line and the backfill differ
 * only in how their JSON arrives and in their step limit; decodeDocument does the rest, checking
 * the head fields before it decodes the packed text. checkPacked then walks the records in order,
 * handing each step's end to the next one's check, so one bad step refuses the document. The
 * decoded bytes serve the check alone, and the record keeps the base64 text that encode writes
 * back.
 */
#include "model/transport/ExternalOverlayTransport.h"

#include "wire-rules/FrameRules.h"
#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "limits/Base64.h"
#include "model/rules/DecimalText.h"
#include "model/rules/PackedBytes.h"

#include <cmath>
#include <limits>

namespace kirvo::overlay {

namespace {

using Transport = ExternalOverlayTransport;

template <class IO, class T>
void transportFields(IO& io, T& t) {
    io.integer("version", t.version);
    io.text("epoch", t.epoch);
    io.text("generation", t.generation);
    io.text("serial", t.serial);
    io.number("sampleRate", t.sampleRate);
    io.text("retainedBegin", t.retainedBegin);
    io.boolean("incomplete", t.incomplete);
    io.integer("count", t.count);
    io.text("packed", t.packed);
}

bool isFlag(std::uint8_t b) noexcept {
    return b <= 1;
}

// Without a frame rate (base 0) neither pulldown nor drop; otherwise the session-timecode rule.
bool isValidPackedFrameRate(std::uint32_t base, bool pulldown, bool drop) noexcept {
    // Base 0 is settled here and never reaches isValidFrameRate.
    if (base == 0) return !pulldown && !drop;
    return isValidFrameRate(base, pulldown, drop, true);
}

// The part of an accepted step that the next one is compared with.
struct StepBounds {
    std::int64_t captureEnd;
    std::uint64_t lastOrdinal;
};

// One record's rules; previous holds the step before it, if any.
bool isValidStep(const std::uint8_t* r, std::int64_t retainedBegin,
                 const std::optional<StepBounds>& previous) noexcept {
    // The host sample at offset 16 is not read here, so its value never refuses a step, whatever
    // hasHostSample says.
    const std::int64_t captureBegin = readI64(r + 0);
    const std::int64_t captureEnd = readI64(r + 8);
    const std::uint64_t firstOrdinal = readU64(r + 24);
    const std::uint64_t lastOrdinal = readU64(r + 32);
    const std::uint32_t boundary = readU32(r + 40);
    const std::uint32_t frameRateBase = readU32(r + 44);
    const std::uint8_t pulldown = r[48], drop = r[49], hasEditOrigin = r[58], hasHostSample = r[59], playing = r[60],
                       gap = r[61];
    if (captureBegin < retainedBegin || captureEnd < captureBegin) return false;
    // This must come before the comparisons with 1 below: a byte of 2 would otherwise pass there
    // as a cleared flag.
    if (!isFlag(pulldown) || !isFlag(drop) || !isFlag(hasEditOrigin) || !isFlag(hasHostSample) || !isFlag(playing) ||
        !isFlag(gap))
        return false;
    if (boundary > 9 || lastOrdinal < firstOrdinal) return false;
    if (!isValidPackedFrameRate(frameRateBase, pulldown == 1, drop == 1)) return false;
    // The edit origin counts only when its flag is set; with the flag at 0 its eight bytes may
    // hold anything, even a NaN.
    if (hasEditOrigin == 1 && !std::isfinite(readF64(r + 50))) return false;
    // A gap step carries no host state: frame rate, edit origin, host sample and playing must all
    // be zero.
    if (gap == 1 && (frameRateBase != 0 || hasEditOrigin != 0 || hasHostSample != 0 || playing != 0)) return false;
    // Captures may touch but not overlap, while ordinals must rise. After a step ending at 480
    // with last ordinal 3, the next may begin at 480 with ordinal 4 or higher, but not with 3.
    if (previous && (captureBegin < previous->captureEnd || firstOrdinal <= previous->lastOrdinal)) return false;
    return true;
}

// count is already within 1 to the form's maximum, so count * 62 cannot overflow.
bool checkPacked(std::string_view packed, std::int64_t count, std::int64_t retainedBegin, std::string& scratch) {
    const auto expected = static_cast<std::size_t>(count) * Transport::recordBytes;
    // Refuses a wrong length before decoding; two steps, for example, must come to exactly 124
    // bytes.
    if (limits::base64DecodedSize(packed) != expected) return false;
    // Requiring zero spare bits leaves one accepted spelling of the final base64 group, where the
    // seconds document leaves those bits free.
    if (!limits::base64DecodeInto(packed, scratch, limits::Base64SpareBits::zero) || scratch.size() != expected)
        return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(scratch.data());
    std::optional<StepBounds> previous;
    for (std::size_t at = 0; at < expected; at += Transport::recordBytes) {
        const std::uint8_t* r = bytes + at;
        if (!isValidStep(r, retainedBegin, previous)) return false;
        previous = StepBounds{readI64(r + 8), readU64(r + 32)};
    }
    return true;
}

std::optional<Transport> decodeDocument(std::string_view json, std::int64_t maximumSteps) {
    // Tested before parsing, so an oversized text costs no JSON work.
    if (json.size() > Transport::maximumBytes) return std::nullopt;
    auto t = readRecord<Transport>(json, [](auto& io, auto& r) { transportFields(io, r); });
    if (!t) return std::nullopt;
    if (!isSupportedVersion(t->version) || !isValidEpoch(t->epoch) || !isValidSerial(t->generation) ||
        !isValidSerial(t->serial))
        return std::nullopt;
    const auto retainedBegin = nonNegativeDecimal(t->retainedBegin);
    if (!retainedBegin || !isValidDocumentSampleRate(t->sampleRate)) return std::nullopt;
    // The caller's limit, 32 or 65536, also bounds the product in checkPacked: at most 65536 * 62
    // = 4063232 bytes.
    if (t->count < 1 || t->count > maximumSteps) return std::nullopt;
    std::string scratch;
    if (!checkPacked(t->packed, t->count, *retainedBegin, scratch)) return std::nullopt;
    return t;
}

} // namespace

std::optional<Transport> ExternalOverlayTransport::decode(std::string_view line) {
    const auto body = singleLineBody(line, header);
    if (!body) return std::nullopt;
    return decodeDocument(*body, maximumLiveSteps);
}

std::optional<Transport> ExternalOverlayTransport::decodeBackfill(const ExternalOverlayScene& scene) {
    auto t = decodeDocument(scene.document(), maximumBackfillSteps);
    if (!t || t->publicationSerial() != scene.revision()) return std::nullopt;
    return t;
}

bool ExternalOverlayTransport::validatePacked(std::string_view packed, std::int64_t count, std::int64_t retainedBegin) {
    std::string scratch;
    return validatePacked(packed, count, retainedBegin, scratch);
}

bool ExternalOverlayTransport::validatePacked(std::string_view packed, std::int64_t count, std::int64_t retainedBegin,
                                              std::string& scratch) {
    // The backfill limit applies whatever form the field came from, so a caller holding a live
    // line must test its limit of 32 itself.
    if (count < 1 || count > maximumBackfillSteps || retainedBegin < 0) return false;
    return checkPacked(packed, count, retainedBegin, scratch);
}

std::string ExternalOverlayTransport::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { transportFields(io, r); });
}

std::uint64_t ExternalOverlayTransport::publicationEpoch() const noexcept {
    return publicationValue(epoch);
}

std::uint64_t ExternalOverlayTransport::publicationSerial() const noexcept {
    return publicationValue(serial);
}

} // namespace kirvo::overlay
