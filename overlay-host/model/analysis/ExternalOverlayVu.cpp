/*
 * Reads, checks and writes one line of per-channel level readings. Both directions share one field
 * list, so their keys cannot differ. The check takes the list as a whole first, then each reading
 * by itself.
 */
#include "model/analysis/ExternalOverlayVu.h"

#include "model/analysis/AnalysisRules.h"
#include "model/json/JsonFieldWriter.h"

#include <algorithm>
#include <set>

namespace kirvo::overlay {

namespace {

template <class IO, class R>
void readingFields(IO& io, R& r) {
    io.text("label", r.label);
    io.optionalNumber("dbfs", r.dbfs);
    io.boolean("clip", r.clip);
    io.boolean("available", r.available);
}

template <class IO, class V>
void vuFields(IO& io, V& v) {
    analysisEnvelopeFields(io, v);
    io.text("mode", v.mode);
    io.optionalObjectArray("readings", v.readings, [](auto& inner, auto& r) { readingFields(inner, r); });
}

bool readingHolds(const ExternalOverlayVu::Reading& r) noexcept {
    if (!hasByteLength(r.label, 1, ExternalOverlayVu::maximumLabelBytes)) return false;
    // An available reading may lack a level but cannot carry NaN or infinity; an unavailable one
    // may have neither a level nor a clip.
    if (r.available) return !r.dbfs || std::isfinite(*r.dbfs);
    return !r.dbfs && !r.clip;
}

} // namespace

bool ExternalOverlayVu::valid() const {
    if (!isOneOf(modes, std::string_view(mode))) return false;
    // No list is valid, but an empty one is refused below.
    if (!readings) return true;
    if (readings->empty() || readings->size() > maximumReadings) return false;
    // The views point into the readings' own labels, which outlive the set. A repeated label
    // leaves the set smaller than the list: L, R, L gives 2 against 3.
    std::set<std::string_view> labels;
    for (const Reading& r : *readings) labels.insert(r.label);
    if (labels.size() != readings->size()) return false;
    if (std::none_of(readings->begin(), readings->end(), [](const Reading& r) { return r.available; })) return false;
    return std::all_of(readings->begin(), readings->end(), readingHolds);
}

std::optional<ExternalOverlayVu> ExternalOverlayVu::decode(std::string_view line) {
    return decodeAnalysisLine<ExternalOverlayVu>(line, header, kAnalysisRates,
                                                 [](auto& io, auto& r) { vuFields(io, r); });
}

std::string ExternalOverlayVu::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { vuFields(io, r); });
}

} // namespace kirvo::overlay
