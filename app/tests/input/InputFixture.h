#pragma once

// A NativeInput on fakes: a scripted sound stack, fresh capture gate and process state, a manual
// main executor for the teardown's retries and a manual "kirvo.synthetic" queue. Every capture
// stream the input asks for is a FakeCaptureStream, prepared by `prepareStream` and kept.

#include "gate/CaptureGate.h"
#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/FakeAudioSystem.h"
#include "input/platform/FakeCaptureStream.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kirvo::test {

struct InputFixture {
    FakeAudioSystem system;
    CaptureGate gate;
    ManualMainExecutor main;
    ManualSerialQueue queue{"kirvo.synthetic"};
    NativeInput::ProcessState process;
    std::function<void(FakeCaptureStream&)> prepareStream = [](FakeCaptureStream&) {};
    std::vector<std::shared_ptr<FakeCaptureStream>> streams;
    std::vector<std::string> streamUids;
    std::vector<std::string> logs;
    std::shared_ptr<NativeInput> input;

    InputFixture() {
        input = NativeInput::create({system, gate, main, queue, process, [this](const std::string& uid) {
                                         auto stream = std::make_shared<FakeCaptureStream>();
                                         prepareStream(*stream);
                                         streams.push_back(stream);
                                         streamUids.push_back(uid);
                                         return std::shared_ptr<CaptureStream>(stream);
                                     }});
        input->setOnLog([this](std::string_view level, std::string_view msg) {
            logs.push_back(std::string(level) + " " + std::string(msg));
        });
    }
    ~InputFixture() { input->stop(); }

    /// One capturable stereo PCM "hw:A" ("Card A").
    void addInput() {
        system.hints.push_back({"hw:A", "Card A", ""});
        system.capturable["hw:A"] = CaptureFormats{1, 32, true, true, 48000};
    }
    /// A sound server whose default output is "speakers" ("Built-in Speakers", 2 ch).
    void addServer() { system.server = SoundServerView{"speakers", {{7, "speakers", "Built-in Speakers", 2, 48000}}}; }

    /// The analysis self-test, or with captureMode the capture-selection one of `captureChannels`.
    void selfTest(bool captureMode = false, std::int64_t captureChannels = 32) {
        process.analysisSelfTestMode = true;
        process.captureSelectionMode = captureMode;
        process.syntheticCaptureChannels = captureChannels;
    }

    /// Synthetic ticks: the first falls due 50 ms after the start, then one every 20 ms.
    void runTicks(int ticks) { queue.advance(std::chrono::milliseconds(ticks <= 0 ? 0 : 50 + 20 * (ticks - 1))); }
};

/// The number (or null → NaN) after "key": in a meter JSON text; for an array its first value,
/// or its value at `index`.
inline double jsonNumber(const std::string& json, const std::string& key, int index = 0) {
    std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    at += key.size() + 3;
    if (json[at] == '[') {
        ++at;
        for (int i = 0; i < index; ++i) at = json.find(',', at) + 1;
    }
    if (json.compare(at, 4, "null") == 0) return std::nan("");
    return std::strtod(json.c_str() + at, nullptr);
}

} // namespace kirvo::test
