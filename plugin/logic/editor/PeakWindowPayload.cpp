/*
 * Writes true peaks and their labels as one JSON message.
 */
#include "logic/editor/PeakWindowPayload.h"

#include "json/JsonWriter.h"

#include <cmath>

namespace kirvo::editor {

void ppmPayloadJson(const std::vector<double>& truePeaks, const std::vector<std::string>& labels, std::string& out) {
    out.clear();
    JsonWriter w(out);
    w.raw("{").key("type").string("ppm").raw(",").key("labels").raw("[");
    // Both loops run over the peaks, so the two arrays have equal length and surplus labels are
    // dropped.
    for (std::size_t i = 0; i < truePeaks.size(); ++i) {
        if (i > 0) w.raw(",");
        w.string(i < labels.size() ? labels[i] : "Ch" + std::to_string(i + 1));
    }
    w.raw("],").key("levels").raw("[");
    for (std::size_t i = 0; i < truePeaks.size(); ++i) {
        if (i > 0) w.raw(",");
        // A NaN compares false and is silence too.
        if (truePeaks[i] > kPpmSilenceLinear)
            w.number(20.0 * std::log10(truePeaks[i]));
        else
            w.null();
    }
    w.raw("]}");
}

} // namespace kirvo::editor
