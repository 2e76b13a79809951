// NativeInput on the machine's sound stack under scripts/with-pulse.sh: the start dispatch
// reaches a real PCM and the system output, and stops finish without a log line. Outside the
// script these cases skip.

#include "gate/CaptureGate.h"
#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/LinuxAudioSystem.h"
#include "input/platform/LinuxCaptureStreams.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <thread>

namespace kirvo {
namespace {

using namespace std::chrono_literals;

struct SoundInput {
    LinuxAudioSystem system;
    CaptureGate gate;
    SleepingMainExecutor main;
    ThreadSerialQueue queue{"kirvo.synthetic"};
    NativeInput::ProcessState process;
    std::vector<std::string> logs;
    std::shared_ptr<NativeInput> input = NativeInput::create({system, gate, main, queue, process, makeCaptureStream});

    SoundInput() {
        input->setOnLog([this](std::string_view level, std::string_view msg) {
            logs.push_back(std::string(level) + " " + std::string(msg));
        });
    }
    ~SoundInput() { input->stop(); }
};

double firstPeak(const std::string& json, int n) {
    std::size_t at = json.find("\"peakMax\":[");
    if (at == std::string::npos) return std::nan("");
    at += 11;
    for (int i = 0; i < n; ++i) at = json.find(',', at) + 1;
    return std::strtod(json.c_str() + at, nullptr);
}

TEST(NativeInputSound, APcmStartsWithTheGateTokenAndStopsQuietly) {
    if (std::getenv("KIRVO_TONE") == nullptr) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    SoundInput s;
    ASSERT_EQ(s.input->start("kirvo_file", 0, {}), std::nullopt);
    EXPECT_EQ(s.input->source().deviceName, "KIRVO tone file");
    EXPECT_NE(s.input->currentSession(), 0u);
    EXPECT_TRUE(s.gate.isOpen());
    // The file is read as fast as the PCM delivers it: 300 ms hold many periods of both tones, and
    // a busy machine may take longer to deliver the first of them.
    const auto least = std::chrono::steady_clock::now() + 300ms;
    std::optional<NativeInput::Snapshot> snapshot;
    EXPECT_TRUE(test::waitUntil([&] {
        if (auto next = s.input->takeSnapshot()) snapshot = std::move(next);
        return std::chrono::steady_clock::now() >= least && snapshot && std::isfinite(firstPeak(snapshot->json, 1));
    }));
    ASSERT_TRUE(snapshot);
    EXPECT_NEAR(firstPeak(snapshot->json, 0), 20 * std::log10(0.5), 1e-6) << snapshot->json;
    EXPECT_NEAR(firstPeak(snapshot->json, 1), 20 * std::log10(0.25), 1e-6);
    s.input->stop();
    EXPECT_FALSE(s.gate.isOpen());
    EXPECT_FALSE(s.input->parked());
    EXPECT_TRUE(s.logs.empty());
}

TEST(NativeInputSound, TheEmptyUidMetersTheSystemOutput) {
    if (std::getenv("KIRVO_TONE") == nullptr) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    SoundInput s;
    ASSERT_EQ(s.input->start("", 0, {}), std::nullopt);
    EXPECT_EQ(s.input->source().sourceKind, "tap");
    EXPECT_EQ(s.input->source().physicalSourceUID, "kirvo:tap:default");
    EXPECT_EQ(s.input->source().deviceName.rfind("System output · ", 0), 0u);
    EXPECT_NE(s.input->aggID(), 0u);
    s.input->stop();
    EXPECT_EQ(s.input->aggID(), 0u);
    EXPECT_FALSE(s.input->parked());
    EXPECT_TRUE(s.logs.empty());
}

} // namespace
} // namespace kirvo
