/*
 * Reads, checks and writes the per-second loudness document. A live line and a backfill scene
 * enter by separate decoders, which meet in decodeRows: the JSON is read into a record, then
 * validDocument picks the row or packed rules, and a record that breaks one is dropped whole.
 * Packed records are decoded only into a scratch buffer for checking; the record keeps the base64
 * text. Nothing is shared between calls, apart from a scratch buffer the caller chooses to pass
 * in.
 */
#include "model/seconds/ExternalOverlaySeconds.h"

#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "limits/Base64.h"
#include "model/rules/DecimalText.h"
#include "wire-rules/OverlayLimits.h"
#include "model/rules/PackedBytes.h"

#include <cmath>

namespace kirvo::overlay {

namespace {

using Seconds = ExternalOverlaySeconds;

template <class IO, class R>
void rowFields(IO& io, R& r) {
    io.text("second", r.second);
    readingFields(io, r);
    io.integer("flags", r.flags);
}

// decodeRows and encode both walk this one list, so a key added or renamed here changes reading
// and writing together.
template <class IO, class S>
void secondsFields(IO& io, S& d) {
    seriesHeadFields(io, d);
    io.text("origin", d.origin);
    io.optionalObjectArray("rows", d.rows, [](auto& inner, auto& r) { rowFields(inner, r); });
    io.optionalText("start", d.start);
    io.optionalInteger("count", d.count);
    io.optionalText("packed", d.packed);
}

// A packed reading: finite, or exactly the payload-free quiet NaN (absent).
bool isValidPackedReading(const std::uint8_t* at) noexcept {
    const std::uint64_t bits = readU64(at);
    // The absent mark is compared as bits because a NaN never equals itself as a double;
    // infinities and NaNs with other bits fail both tests.
    return bits == Seconds::absentReadingBits || std::isfinite(readF64(at));
}

bool isValidRecord(const std::uint8_t* r) noexcept {
    return r[0] <= Seconds::maximumFlags && isValidPackedReading(r + 1) && isValidPackedReading(r + 9) &&
           isValidPackedReading(r + 17) && isValidPackedReading(r + 25);
}

// One pass over the decoded bytes; count is within packedRecords, so 33 * count cannot overflow.
bool checkPacked(std::string_view packed, std::int64_t count, std::string& scratch) {
    const auto expected = static_cast<std::size_t>(count) * Seconds::recordBytes;
    // The size follows from the text alone, so a wrong length is refused before decoding: 33
    // records need 33 * 33 = 1089 bytes, which is 1452 base64 characters.
    if (limits::base64DecodedSize(packed) != expected) return false;
    if (!limits::base64DecodeInto(packed, scratch) || scratch.size() != expected) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(scratch.data());
    for (std::size_t at = 0; at < expected; at += Seconds::recordBytes)
        if (!isValidRecord(bytes + at)) return false;
    return true;
}

bool validPackedForm(const Seconds& d) {
    if (d.rows || !d.count || !Seconds::packedRecords.containsCount(*d.count)) return false;
    // Subtracting count from the limit avoids a sum that could wrap. With count 33 the highest
    // start is 2^53 - 34, whose last second is 2^53 - 2.
    const auto start = d.start ? decimal(*d.start) : std::nullopt;
    // The last second, start + count - 1, stays within 2^53 - 2.
    if (!start || *start > kMaximumSafeInteger - static_cast<std::uint64_t>(*d.count)) return false;
    std::string scratch;
    return checkPacked(*d.packed, *d.count, scratch);
}

bool validRowForm(const Seconds& d, RowRange rowRange) {
    if (d.start || d.count || !d.rows || !rowRange.contains(d.rows->size())) return false;
    std::optional<std::uint64_t> previous;
    for (const Seconds::Row& row : *d.rows) {
        if (!row.valid()) return false;
        // Dereferenced without a test because row.valid() has just parsed the same text.
        const std::uint64_t second = *decimal(row.second);
        if (previous && second != *previous + 1) return false; // previous <= 2^53 - 2: no overflow
        previous = second;
    }
    return true;
}

// The document check; packedAllowed only for the backfill.
bool validDocument(const Seconds& d, RowRange rowRange, bool packedAllowed) {
    if (!d.validHead() || !decimal(d.origin)) return false;
    // The presence of "packed" alone selects the form, so a live line that has it is refused even
    // when its records are valid.
    if (d.packed) return packedAllowed && validPackedForm(d);
    return validRowForm(d, rowRange);
}

std::optional<Seconds> decodeRows(std::string_view json, RowRange rowRange, bool packedAllowed) {
    auto d = readRecord<Seconds>(json, [](auto& io, auto& r) { secondsFields(io, r); });
    if (!d || !validDocument(*d, rowRange, packedAllowed)) return std::nullopt;
    return d;
}

} // namespace

bool ExternalOverlaySeconds::Row::valid() const noexcept {
    const auto value = decimal(second);
    return value && *value <= maximumSecond && flags <= maximumFlags && readingsAbsentOrFinite(*this);
}

std::optional<Seconds> ExternalOverlaySeconds::decode(std::string_view line) {
    const auto body = singleLineBody(line, header);
    if (!body) return std::nullopt;
    return decodeRows(*body, liveRows, false);
}

std::optional<Seconds> ExternalOverlaySeconds::decodeBackfill(const ExternalOverlayScene& scene) {
    if (scene.document().size() > maximumBackfillBytes) return std::nullopt;
    auto d = decodeRows(scene.document(), backfillRows, true);
    // Ties the document to the chunks that carried it: a serial other than the scene's revision
    // refuses the whole backfill.
    if (!d || d->publicationSerial() != scene.revision()) return std::nullopt;
    return d;
}

bool ExternalOverlaySeconds::validatePacked(std::string_view packed, std::int64_t count) {
    std::string scratch;
    return validatePacked(packed, count, scratch);
}

bool ExternalOverlaySeconds::validatePacked(std::string_view packed, std::int64_t count, std::string& scratch) {
    // Accepts from 1 record, where validPackedForm asks for 33; the upper bound keeps the size
    // product in checkPacked in range.
    if (!RowRange{1, packedRecords.maximum}.containsCount(count)) return false;
    return checkPacked(packed, count, scratch);
}

std::string ExternalOverlaySeconds::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { secondsFields(io, r); });
}

} // namespace kirvo::overlay
