/*
 * Reads, checks and writes the meter-view document, whose meter is a JSON text inside the outer
 * JSON. decode handles the outer text; valid() parses the inner one with the downmix's Meter and
 * keeps only the verdict.
 */
#include "model/analysis/ExternalOverlayMeterView.h"

#include "model/analysis/ExternalOverlayDownmix.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/DecimalText.h"

namespace kirvo::overlay {

namespace {

using MeterView = ExternalOverlayMeterView;

template <class IO, class D>
void meterViewFields(IO& io, D& d) {
    chunkedAnalysisEnvelopeFields(io, d);
    io.object("snapshot", d.snapshot, [](auto& inner, auto& s) {
        inner.text("clearSerial", s.clearSerial);
        inner.text("configuration", s.configuration);
        inner.text("meter", s.meter);
    });
}

} // namespace

bool ExternalOverlayMeterView::valid() const {
    const Snapshot& s = snapshot;
    // The configuration is judged by length alone, so an empty one passes.
    if (!decimal(s.clearSerial) || s.configuration.size() > maximumConfigurationBytes) return false;
    const auto meter = ExternalOverlayDownmix::Meter::decode(s.meter);
    // The false argument permits equal labels. The number of labels then sets the length required
    // of the per-channel arrays.
    return meter && meter->validLabelled(maximumLabels, maximumLabelBytes, false);
}

std::optional<MeterView> ExternalOverlayMeterView::decode(const ExternalOverlayScene& scene) {
    // Refuses an overlong document before its fields are read.
    if (scene.document().size() > maximumBytes) return std::nullopt;
    return decodeAnalysisScene<MeterView>(scene, kAnalysisRates, [](auto& io, auto& r) { meterViewFields(io, r); });
}

std::string ExternalOverlayMeterView::encode() const {
    return writeRecord(*this, [](auto& io, auto& r) { meterViewFields(io, r); });
}

} // namespace kirvo::overlay
