/*
 * Reads, checks and writes the downmix line, and holds the parser and checks for meter readings
 * that the meter-view document also calls. The line nests JSON in JSON: downmixFields moves the
 * snapshot's meter as a plain string, and valid() parses that string a second time through
 * Meter::decode, then drops the result. Meter::valid() judges a reading against a channel count
 * from its caller, 2 here, while validLabelled() takes the count from the reading's own labels.
 */
#include "model/analysis/ExternalOverlayDownmix.h"

#include "model/analysis/AnalysisRules.h"
#include "model/json/JsonFieldWriter.h"

#include <algorithm>
#include <cmath>

namespace kirvo::overlay {

namespace {

using Downmix = ExternalOverlayDownmix;
using Meter = Downmix::Meter;
using Levels = Downmix::Levels;

// Serves Meter::decode alone, since encode writes the received meter text instead of rebuilding
// it. "labels" and "availability" are optional at this level because a downmix reading may omit
// them; validLabelled() is what demands them.
template <class IO, class M>
void meterFields(IO& io, M& m) {
    io.optionalArray("labels", m.labels);
    io.optionalArray("availability", m.availability);
    io.text("badge", m.badge);
    io.text("readoutLabel", m.readoutLabel);
    io.array("zoneColours", m.zoneColours);
    io.text("ppmType", m.ppmType);
    io.object("main", m.main, [](auto& inner, auto& main) {
        inner.array("peak", main.peak);
        inner.array("ppm1", main.ppm1);
        inner.array("ppm2", main.ppm2);
        inner.array("kRms", main.kRms);
        inner.array("rms", main.rms);
    });
    io.optionalObject("weighted", m.weighted, [](auto& inner, auto& w) { inner.array("rms", w.rms); });
    io.array("digitalPeak", m.digitalPeak);
    io.array("peakHold", m.peakHold);
    io.array("rmsMaxMarker", m.rmsMaxMarker);
    io.array("clipLed", m.clipLed);
    io.array("events", m.events);
}

template <class IO, class S>
void snapshotFields(IO& io, S& s) {
    io.boolean("includeLFE", s.includeLFE);
    io.optionalText("reason", s.reason);
    io.optionalArray("peak", s.peak);
    io.optionalArray("rms", s.rms);
    io.optionalNumber("correlation", s.correlation);
    io.optionalText("meter", s.meter);
}

template <class IO, class D>
void downmixFields(IO& io, D& d) {
    analysisEnvelopeFields(io, d);
    io.object("snapshot", d.snapshot, [](auto& inner, auto& s) { snapshotFields(inner, s); });
}

// A null entry passes, NaN and the infinities do not. For 2 channels, null and -3.5 hold, while
// -3.5 alone fails on the length.
bool levelsHold(const Levels& levels, std::size_t channels) noexcept {
    return levels.size() == channels &&
           std::all_of(levels.begin(), levels.end(), [](const auto& v) { return !v || std::isfinite(*v); });
}

bool isShortLabel(std::string_view text) noexcept {
    return hasByteLength(text, 1, 32);
}

} // namespace

std::optional<Meter> ExternalOverlayDownmix::Meter::decode(std::string_view json) {
    return readRecord<Meter>(json, [](auto& io, auto& r) { meterFields(io, r); });
}

bool ExternalOverlayDownmix::Meter::valid(std::size_t channels) const noexcept {
    if (!hasByteLength(badge, 1, 64) || !isShortLabel(readoutLabel)) return false;
    if (zoneColours.size() != 5 ||
        !std::all_of(zoneColours.begin(), zoneColours.end(), [](const std::string& c) { return isShortLabel(c); }))
        return false;
    if (!isShortLabel(ppmType) || clipLed.size() != channels || events.size() != channels) return false;
    // The weighted block may be missing as a whole, but once present its rms needs one entry per
    // channel like the other levels.
    if (weighted && !levelsHold(weighted->rms, channels)) return false;
    // The list holds pointers because a braced list of Levels would copy eight vectors, and so
    // allocate inside a noexcept function.
    for (const Levels* levels :
         {&main.peak, &main.ppm1, &main.ppm2, &main.kRms, &main.rms, &digitalPeak, &peakHold, &rmsMaxMarker})
        if (!levelsHold(*levels, channels)) return false;
    return true;
}

bool ExternalOverlayDownmix::Meter::validLabelled(std::size_t maximumLabels, std::size_t maximumLabelBytes,
                                                  bool distinctLabels) const {
    // Both optionals must be present before they are dereferenced below.
    if (!labels || !availability) return false;
    const auto& names = *labels;
    if (names.empty() || names.size() > maximumLabels) return false;
    if (!std::all_of(names.begin(), names.end(),
                     [&](const std::string& l) { return hasByteLength(l, 1, maximumLabelBytes); }))
        return false;
    // Runs after the count and length limits, so names are compared pairwise only among at most
    // maximumLabels short texts.
    if (distinctLabels && !pairwiseDistinct(names)) return false;
    if (availability->size() != names.size() ||
        !std::all_of(availability->begin(), availability->end(), [](std::uint8_t a) { return a <= 1; }))
        return false;
    // The label count becomes the channel count: 6 labels demand 6 clipLed entries, 6 events and 6
    // entries in each level array.
    return valid(names.size());
}

bool ExternalOverlayDownmix::valid() const {
    const Snapshot& s = snapshot;
    // A reason excludes the four measured fields, and the return here skips the rules below that
    // require them. includeLFE is free in both cases.
    if (s.reason)
        return isOneOf(reasons, std::string_view(*s.reason)) && !s.peak && !s.rms && !s.correlation && !s.meter;
    // The arrays must be present even when there is no level to report: two nulls pass, a missing
    // array does not.
    if (!s.peak || !levelsHold(*s.peak, 2) || !s.rms || !levelsHold(*s.rms, 2)) return false;
    if (s.correlation && !(*s.correlation >= -1.0 && *s.correlation <= 1.0)) return false;
    // The size is tested first, so an overlong text is refused without being parsed.
    if (!s.meter || s.meter->size() > maximumMeterBytes) return false;
    const auto meter = Meter::decode(*s.meter);
    return meter && meter->valid(2);
}

std::optional<Downmix> ExternalOverlayDownmix::decode(std::string_view line) {
    return decodeAnalysisLine<Downmix>(line, header, kAnalysisRates, [](auto& io, auto& r) { downmixFields(io, r); });
}

std::string ExternalOverlayDownmix::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { downmixFields(io, r); });
}

} // namespace kirvo::overlay
