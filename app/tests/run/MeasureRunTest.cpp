// The transfer-function self-test of the application: its own page measures the virtual device
// (+6 dB at 1 kHz, 2.5 ms) through the page's audio worklets. The generator is not sent to the
// output, so no sound server is needed.

#include "AppRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>

namespace kirvo::test {
namespace {

/// The number after `"key":` in a compact JSON text (keys are unique in the self-test line), or NaN.
double numberAfter(const std::string& text, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("\"" + key + "\":(-?[0-9.eE+-]+)"))) return std::nan("");
    return std::stod(m[1].str());
}

TEST(MeasureRun, TransferFunctionSelfTestFindsTheVirtualDevice) {
    if (!haveXvfbRun()) GTEST_SKIP() << "xvfb-run is not installed";
    AppRunOptions options;
    options.args = {"--selftest-tf", "--seconds", "2"};
    const auto run = runApp(options);
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = linesWith(run.out, "KIRVO-SELFTEST");
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const std::string& line = lines.front();
    EXPECT_NE(line.find("\"mode\":\"tf\""), std::string::npos) << line;
    const double rate = numberAfter(line, "sampleRate");
    ASSERT_GT(rate, 0) << line;
    EXPECT_NEAR(numberAfter(line, "delayFoundSamples"), 0.0025 * rate, 1.0) << line;
    // at1k is {"coherence":…,"magDb":…}: the magnitude follows its own key inside that object.
    const auto at = line.find("\"at1k\":");
    ASSERT_NE(at, std::string::npos) << line;
    const auto at1k = line.substr(at);
    EXPECT_NEAR(numberAfter(at1k, "magDb"), 6.0, 0.3) << line;
    EXPECT_GT(numberAfter(at1k, "coherence"), 0.99) << line;
    EXPECT_EQ(numberAfter(line, "generatorOutputGain"), 0.0) << line;
}

} // namespace
} // namespace kirvo::test
