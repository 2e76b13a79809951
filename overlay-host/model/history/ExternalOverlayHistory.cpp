/*
 * Turns history documents into records and back, refusing a document whole when one rule fails.
 * Both decoders share one path: parse through the common field list, then check the values with
 * the row range of that form. Encoding runs the same field list and checks nothing, so a caller
 * that needs a valid text checks the record first.
 */
#include "model/history/ExternalOverlayHistory.h"

#include "model/history/HistoryFields.h"
#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/DecimalText.h"
#include "wire-rules/OverlayLimits.h"

#include <cmath>

namespace kirvo::overlay {

namespace {

using History = ExternalOverlayHistory;

constexpr std::int64_t kMaximumStep = 768000;

std::optional<History> decodeDocument(std::string_view json, RowRange rows) {
    auto h = readRecord<History>(json, [](auto& io, auto& r) { historyFields(io, r); });
    if (!h || !h->valid(rows)) return std::nullopt;
    return h;
}

} // namespace

bool ExternalOverlayHistory::Row::valid() const noexcept {
    const auto b = nonNegativeDecimal(begin);
    if (!b) return false;
    const auto e = nonNegativeDecimal(end);
    if (!e || *b >= *e) return false;
    // The row's epoch may be even, unlike the head's; flags need the upper bound because their
    // byte could hold up to 255.
    if (!decimal(epoch) || !isValidSerial(seq) || flags > maximumFlags) return false;
    if (!readingsAbsentOrFinite(*this)) return false;
    // The flags bind one way: flags = 32 forbids tp but allows m, while a row with no readings
    // needs no flag.
    if ((flags & flagDeleted) && (m || s || tp || rms)) return false;
    if ((flags & flagTruePeakZero) && tp) return false;
    return true;
}

// Gaps between rows are allowed, overlaps are not: after [0, 480) a row may begin at 480 or 1000,
// but not at 479.
bool ExternalOverlayHistory::valid(RowRange rowRange) const noexcept {
    if (!validHead() || step < 1 || step > kMaximumStep) return false;
    if (!rowRange.contains(rows.size())) return false;
    for (const Row& row : rows)
        if (!row.valid()) return false;
    // Rows are valid, so their bounds parse.
    for (std::size_t k = 1; k < rows.size(); ++k)
        if (*nonNegativeDecimal(rows[k].begin) < *nonNegativeDecimal(rows[k - 1].end)) return false;
    return true;
}

std::optional<History> ExternalOverlayHistory::decode(std::string_view line) {
    const auto body = singleLineBody(line, header);
    if (!body) return std::nullopt;
    return decodeDocument(*body, liveRows);
}

std::optional<History> ExternalOverlayHistory::decodeBackfill(const ExternalOverlayScene& scene) {
    // The size is checked before parsing, so an oversized document costs no parse.
    if (scene.document().size() > maximumBackfillBytes) return std::nullopt;
    auto h = decodeDocument(scene.document(), backfillRows);
    if (!h || h->publicationSerial() != scene.revision()) return std::nullopt;
    return h;
}

bool ExternalOverlayHistory::validArchive(const ExternalOverlayHistory& history) noexcept {
    return history.valid(archiveRows);
}

std::string ExternalOverlayHistory::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { historyFields(io, r); });
}

} // namespace kirvo::overlay
