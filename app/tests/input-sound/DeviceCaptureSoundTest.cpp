// Capturing for real under scripts/with-pulse.sh: the tone played into the null sink through
// the sound server, captured from the loopback PCM and from the system output at once; and the
// tone file read as fast as the PCM delivers it. Outside the script these cases skip.

#include "gate/CaptureGate.h"
#include "input/CaptureTeardown.h"
#include "input/DeviceCapture.h"
#include "input/MainExecutor.h"
#include "input/platform/LinuxCaptureStreams.h"
#include "kmc/kmc.h"
#include "WaitUntil.h"

#include <pulse/simple.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <thread>
#include <vector>

namespace kirvo {

// A failed start shows its words, not the struct's bytes.
void PrintTo(const NativeInput::StartError& error, std::ostream* os) {
    *os << '{' << error.code << ": " << error.message << '}';
}

namespace {

using namespace std::chrono_literals;

const char* toneFile() {
    return std::getenv("KIRVO_TONE");
}

// The tone: left 0.5 peak, right 0.25 peak.
const double kLeftPeakDb = 20 * std::log10(0.5);
const double kRightPeakDb = 20 * std::log10(0.25);

std::vector<float> readTone(std::size_t frames) {
    std::vector<float> samples(frames * 2);
    std::ifstream in(toneFile(), std::ios::binary);
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

std::string newestSnapshot(kmc* core) {
    std::string buffer(1 << 16, '\0');
    std::string newest;
    for (int length; (length = kmc_take_snapshot(core, buffer.data(), static_cast<int>(buffer.size()))) > 0;)
        newest.assign(buffer.data(), static_cast<std::size_t>(length));
    return newest;
}

// Takes the core's snapshots until `enough` accepts the newest, however slowly a busy machine
// delivers the audio; false when only a hang would take that long.
template <typename Enough>
bool meterUntil(kmc* core, Enough&& enough) {
    std::string newest;
    return test::waitUntil(
        [&] {
            if (std::string next = newestSnapshot(core); !next.empty()) newest = std::move(next);
            return !newest.empty() && enough(newest);
        },
        test::kHangBound, 5ms);
}

// A member of a meter JSON text: the scalar, or the n-th value of an array; NaN for null.
double value(const std::string& json, const std::string& key, int n = -1) {
    std::size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    at += key.size() + 3;
    for (int i = 0; i <= n; ++i) at = json.find_first_of(i == 0 ? "[" : ",", at) + 1;
    return std::strtod(json.c_str() + at, nullptr);
}

// The tone's own integrated loudness, metered from the file.
double toneIntegrated() {
    const std::vector<float> tone = readTone(96000);
    std::vector<float> left(96000), right(96000);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = tone[2 * i];
        right[i] = tone[2 * i + 1];
    }
    kmc* core = kmc_create(2, "L,R", 48000);
    const float* channels[] = {left.data(), right.data()};
    kmc_process(core, channels, 2, 96000);
    const double integrated = value(newestSnapshot(core), "i");
    kmc_destroy(core);
    return integrated;
}

// Plays the tone file into the null sink through the sound server until told to stop.
class TonePlayer {
public:
    TonePlayer()
        : thread_([this] {
            const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, 48000, 2};
            int error = 0;
            pa_simple* out = pa_simple_new(nullptr, "kirvo-test", PA_STREAM_PLAYBACK, "kirvo_loop", "tone", &spec,
                                           nullptr, nullptr, &error);
            if (out == nullptr) return;
            const std::vector<float> tone = readTone(480000);
            for (std::size_t at = 0; !stop_.load() && at < tone.size(); at += 2 * 960)
                if (pa_simple_write(out, tone.data() + at, 960 * 2 * sizeof(float), &error) < 0) break;
            pa_simple_free(out);
        }) {}
    ~TonePlayer() {
        stop_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// One capture with its own gate, teardown control and lock.
struct Capture {
    CaptureGate gate;
    ManualMainExecutor executor;
    std::mutex coreLock;
    CaptureSettings settings;
    TeardownControl control{gate, executor, coreLock};
    std::optional<RunningCapture> running;

    NativeInput::StartError start(const std::string& uid) {
        NativeInput::Device device{0, uid, uid, 2, 48000, std::string(NativeInput::kindInput)};
        auto stream = makeCaptureStream(uid);
        if (uid.starts_with(NativeInput::tapPrefix)) {
            device.kind = NativeInput::kindTap;
            if (const TapResult tap = DeviceCapture::openTap(*stream, device); tap.failure)
                return {"tap-unavailable", *tap.failure};
        }
        DeviceCapture capture(gate, control, coreLock, settings);
        CaptureOutcome outcome = capture.capture(stream, device, 0, {});
        running = std::move(outcome.capture);
        return outcome.error.value_or(NativeInput::StartError{});
    }
    /// One advance of a teardown of the running capture; true when it finished.
    bool stop() {
        CaptureTeardown teardown(running->stream, running->res, running->core, running->aggID, running->tapID,
                                 running->session);
        running.reset();
        const bool done = control.advanceTeardown(teardown);
        // Whatever happened, finish (bounded) so the next case starts clean.
        for (int tries = 0; !done && tries < 200 && !control.advanceTeardown(teardown); ++tries)
            std::this_thread::sleep_for(5ms);
        return done;
    }
};

TEST(DeviceCaptureSound, LoopbackAndSystemOutputMeterThePlayedTone) {
    if (toneFile() == nullptr) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    const double integrated = toneIntegrated();
    ASSERT_TRUE(std::isfinite(integrated));

    Capture loop, tap;
    ASSERT_EQ(loop.start("kirvo_loop"), NativeInput::StartError{});
    ASSERT_EQ(tap.start("kirvo:tap:default"), NativeInput::StartError{});
    EXPECT_NE(tap.running->aggID, 0u);
    EXPECT_NE(tap.running->tapID, 0u);
    {
        TonePlayer player;
        // Meter only where the tone plays throughout: reset once it reached both captures.
        for (Capture* capture : {&loop, &tap})
            ASSERT_TRUE(meterUntil(capture->running->core, [](const std::string& json) {
                return value(json, "peakMax", 0) > kLeftPeakDb - 1;
            })) << "the tone never reached a capture";
        kmc_reset(loop.running->core);
        kmc_reset(tap.running->core);
        for (Capture* capture : {&loop, &tap}) {
            std::string json;
            EXPECT_TRUE(meterUntil(capture->running->core, [&](const std::string& newest) {
                json = newest;
                return value(newest, "seconds") >= 2.0;
            }));
            SCOPED_TRACE(json);
            EXPECT_NEAR(value(json, "peakMax", 0), kLeftPeakDb, 0.05);
            EXPECT_NEAR(value(json, "peakMax", 1), kRightPeakDb, 0.05);
            EXPECT_NEAR(value(json, "i"), integrated, 0.1);
        }
    }
    EXPECT_TRUE(loop.stop());
    EXPECT_TRUE(tap.stop());
    EXPECT_TRUE(loop.gate.epoch() == 0 && tap.gate.epoch() == 0);
}

TEST(DeviceCaptureSound, TheToneFileGivesItsExactPeaksAndStopsInOneAdvance) {
    if (toneFile() == nullptr) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    Capture file;
    ASSERT_EQ(file.start("kirvo_file"), NativeInput::StartError{});
    std::string json;
    EXPECT_TRUE(meterUntil(file.running->core, [&](const std::string& newest) {
        json = newest;
        return value(newest, "seconds") >= 0.2;
    }));
    EXPECT_NEAR(value(json, "peakMax", 0), kLeftPeakDb, 1e-6) << json;
    EXPECT_NEAR(value(json, "peakMax", 1), kRightPeakDb, 1e-6) << json;
    // The thread reads flat out; a stop still finishes at once.
    EXPECT_TRUE(file.stop());
    EXPECT_EQ(file.gate.epoch(), 0u);
}

TEST(DeviceCaptureSound, AMissingPcmOrOutputIsRefused) {
    if (toneFile() == nullptr) GTEST_SKIP() << "needs scripts/with-pulse.sh";
    Capture pcm, tap;
    EXPECT_EQ(pcm.start("kirvo_no_such_pcm").code, "au-start-failed");
    const NativeInput::StartError refused = tap.start("kirvo:tap:kirvo_no_such_sink");
    EXPECT_EQ(refused.code, "tap-unavailable");
    EXPECT_EQ(refused.message, "cannot tap kirvo:tap:kirvo_no_such_sink (-2)");
}

} // namespace
} // namespace kirvo
