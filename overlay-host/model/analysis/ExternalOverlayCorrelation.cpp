/*
 * Reads, checks and writes the rolling-correlation line. One field visitor, correlationFields,
 * names the keys for both decode and encode, so a key added or renamed there changes reading and
 * writing together. The range rules live apart from it in valid(): the document judges the
 * snapshot settings and the group names, then leaves the values inside a group to Group::valid().
 */
#include "model/analysis/ExternalOverlayCorrelation.h"

#include "model/analysis/AnalysisRules.h"
#include "model/json/JsonFieldWriter.h"

#include <algorithm>

namespace kirvo::overlay {

namespace {

using Correlation = ExternalOverlayCorrelation;

template <class IO, class G>
void groupFields(IO& io, G& g) {
    io.text("name", g.name);
    io.boolean("available", g.available);
    io.optionalText("reason", g.reason);
    io.optionalNumber("correlation", g.correlation);
    io.boolean("frozen", g.frozen);
    io.integer("count", g.count);
    io.optionalNumber("midPower", g.midPower);
    io.optionalNumber("sidePower", g.sidePower);
    io.optionalNumber("rmsL", g.rmsL);
    io.optionalNumber("rmsR", g.rmsR);
}

template <class IO, class D>
void correlationFields(IO& io, D& d) {
    analysisEnvelopeFields(io, d);
    io.object("snapshot", d.snapshot, [](auto& inner, auto& s) {
        inner.number("integrationSeconds", s.integrationSeconds);
        inner.number("minLevelDb", s.minLevelDb);
        inner.objectArray("groups", s.groups, [](auto& g, auto& group) { groupFields(g, group); });
    });
}

bool absentOrFiniteNonNegative(const std::optional<double>& v) noexcept {
    return !v || isFiniteNonNegative(*v);
}

} // namespace

bool ExternalOverlayCorrelation::Group::valid() const noexcept {
    if (count < 0 || count > maximumCount) return false;
    if (reason && reason->size() > maximumReasonBytes) return false;
    // The in-range test is negated so that NaN is refused: both comparisons are false for it,
    // while "< -1 or > 1" would let it through.
    if (correlation && !(*correlation >= -1.0 && *correlation <= 1.0)) return false;
    for (const auto* v : {&midPower, &sidePower, &rmsL, &rmsR})
        if (!absentOrFiniteNonNegative(*v)) return false;
    // An available group may still lack a correlation or have count 0. An unavailable one may keep
    // its reason, powers and rms values.
    return available || (!correlation && count == 0 && !frozen);
}

bool ExternalOverlayCorrelation::valid() const {
    const Snapshot& s = snapshot;
    if (!(s.integrationSeconds >= 0.05 && s.integrationSeconds <= 1.0)) return false;
    if (!(s.minLevelDb >= -99.0 && s.minLevelDb <= -30.0)) return false;
    // The form of std::equal with both ends compares lengths too, so five or seven groups fail,
    // and six in another order fail on the name. The unqualified groups is the static name list,
    // s.groups the received vector.
    if (!std::equal(s.groups.begin(), s.groups.end(), groups.begin(), groups.end(),
                    [](const Group& g, std::string_view name) { return g.name == name; }))
        return false;
    return std::all_of(s.groups.begin(), s.groups.end(), [](const Group& g) { return g.valid(); });
}

std::optional<Correlation> ExternalOverlayCorrelation::decode(std::string_view line) {
    return decodeAnalysisLine<Correlation>(line, header, kCorrelationRates,
                                           [](auto& io, auto& r) { correlationFields(io, r); });
}

std::string ExternalOverlayCorrelation::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { correlationFields(io, r); });
}

} // namespace kirvo::overlay
