/*
 * Checks presetEditorSize, which turns an optional width and height into an editor size or
 * nothing, and ppmPayloadJson, which writes linear levels as decibels under their labels. Both are
 * driven with ordinary, boundary and non-finite values.
 */
#include "logic/editor/EditorSize.h"
#include "logic/editor/PeakWindowPayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

namespace kirvo::editor {
namespace {

TEST(EditorPayloads, PresetEditorSizeClampsAndRoundsTiesToEven) {
    struct Case {
        std::optional<double> width, height;
        std::optional<EditorSize> size;
    };
    // Values are rounded to whole numbers and held within limits: 1000.5 gives 1000 but 1001.5
    // gives 1002, and 1e300 stops at 8000 by 5000.
    const Case cases[] = {
        {999.6, 10000.0, EditorSize{1000, 5000}},
        {1000.5, 620.0, EditorSize{1000, 620}},
        {1001.5, 700.5, EditorSize{1002, 700}},
        {1200.4, 621.5, EditorSize{1200, 622}},
        {1e300, 1e300, EditorSize{8000, 5000}},
        {std::nullopt, 700.0, std::nullopt}, // a string or boolean width
        {1200.0, 0.0, std::nullopt},
        {-5.0, 700.0, std::nullopt},
        {NAN, 700.0, std::nullopt},
        {1200.0, INFINITY, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(presetEditorSize(c.width, c.height), c.size)
            << c.width.value_or(-1) << " x " << c.height.value_or(-1);
}

TEST(EditorPayloads, PpmNamesMissingLabelsAndSilencesQuietChannels) {
    std::string out = "stale";
    ppmPayloadJson({1.0, 0.0, 0.1}, {"L", "R"}, out);
    EXPECT_EQ(out, R"({"type":"ppm","labels":["L","R","Ch3"],"levels":[0,null,-20]})");
    // Surplus labels are dropped, and 1e-9, which is -180 dB, becomes null like NaN.
    ppmPayloadJson({NAN, 1e-9}, {"A\"", "B", "C"}, out);
    EXPECT_EQ(out, R"({"type":"ppm","labels":["A\"","B"],"levels":[null,null]})");
    ppmPayloadJson({}, {"L"}, out);
    EXPECT_EQ(out, R"({"type":"ppm","labels":[],"levels":[]})");
}

} // namespace
} // namespace kirvo::editor
