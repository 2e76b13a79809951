#pragma once

// What the capture tests share: a fresh gate, a manual main executor, the core lock, a
// teardown control whose log lines are collected, and a device capture over them.

#include "gate/CaptureGate.h"
#include "input/CaptureTeardown.h"
#include "input/DeviceCapture.h"
#include "input/MainExecutor.h"
#include "input/platform/FakeCaptureStream.h"
#include "kmc/kmc.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kirvo::test {

struct CaptureFixture {
    CaptureGate gate;
    ManualMainExecutor executor;
    std::mutex coreLock;
    CaptureSettings settings;
    TeardownControl control{gate, executor, coreLock};
    DeviceCapture capture{gate, control, coreLock, settings};
    std::vector<std::string> logs;

    CaptureFixture() {
        control.onLog = [this](std::string_view level, std::string_view msg) {
            logs.push_back(std::string(level) + " " + std::string(msg));
        };
    }

    static NativeInput::Device device(std::int64_t inputs = 2) {
        return NativeInput::Device{1, "fake_pcm", "Dev", inputs, 48000, "input"};
    }

    /// Tears a running capture down at once; it must finish.
    void stop(RunningCapture& running) {
        CaptureTeardown teardown(running.stream, running.res, running.core, running.aggID, running.tapID,
                                 running.session);
        ASSERT_TRUE(control.advanceTeardown(teardown)) << teardown.summary();
    }
};

/// The first value of the "peakMax" array of a meter JSON text (NaN when absent or null).
double firstPeakMax(const std::string& json);

} // namespace kirvo::test
