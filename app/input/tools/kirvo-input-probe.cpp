// kirvo-input-probe --list: prints what the application's audio input can capture, one JSON
// object per line in list order: {"id":…,"uid":…,"name":…,"inputs":…,"rate":…,"kind":…}.
//
// kirvo-input-probe --capture UID [--measurement N] [--labels L,R,…] --seconds S: meters UID
// (an input PCM or a "kirvo:tap:" system output) for S seconds, printing once a second
// {"second":…,"peakMax":[…],"i":…} from the newest meter reading, then stops the capture and
// prints the stop's log lines ("KIRVO-LOG {…}"). A start failure prints
// {"code":…,"message":…} and exits 1.
//
// Exit status 0 on success (also when nothing is listed), 1 on a failed capture, 2 on a usage
// error.

#include "gate/CaptureGate.h"
#include "input/CaptureTeardown.h"
#include "input/DeviceCapture.h"
#include "input/MainExecutor.h"
#include "input/NativeInput.h"
#include "input/platform/LinuxAudioSystem.h"
#include "input/platform/LinuxCaptureStreams.h"
#include "json/JsonWriter.h"
#include "kmc/kmc.h"

#include <alsa/asoundlib.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using kirvo::NativeInput;

// Probing PCMs that fail to open is expected here; ALSA would print each failure.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}

std::string deviceLine(const NativeInput::Device& device) {
    std::string line;
    kirvo::JsonWriter json(line);
    json.raw("{").key("id").unsignedInteger(device.id);
    json.raw(",").key("uid").string(device.uid);
    json.raw(",").key("name").string(device.name);
    json.raw(",").key("inputs").integer(device.inputs);
    json.raw(",").key("rate").number(device.rate);
    json.raw(",").key("kind").string(device.kind);
    json.raw("}\n");
    return line;
}

int usage() {
    std::fputs("usage: kirvo-input-probe --list\n"
               "       kirvo-input-probe --capture UID [--measurement N] [--labels L,R,...] --seconds S\n",
               stderr);
    return 2;
}

struct CaptureArgs {
    std::string uid;
    std::int64_t measurement = 0;
    std::vector<std::string> labels;
    int seconds = 0;
};

template <class T>
bool parseNumber(std::string_view text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<CaptureArgs> parseCapture(int argc, char** argv) {
    CaptureArgs args;
    bool haveSeconds = false;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        const std::string_view value = argv[i + 1];
        if (flag == "--capture") {
            args.uid = value;
        } else if (flag == "--measurement") {
            if (!parseNumber(value, args.measurement)) return std::nullopt;
        } else if (flag == "--labels") {
            std::size_t from = 0;
            while (true) {
                const std::size_t comma = value.find(',', from);
                args.labels.emplace_back(value.substr(from, comma - from));
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
        } else if (flag == "--seconds") {
            if (!parseNumber(value, args.seconds) || args.seconds < 0) return std::nullopt;
            haveSeconds = true;
        } else {
            return std::nullopt;
        }
    }
    if (argc % 2 == 0 || args.uid.empty() || !haveSeconds) return std::nullopt;
    return args;
}

// The listed source with this uid, or a plain record of it (an unlisted PCM name).
NativeInput::Device findSource(const std::string& uid) {
    kirvo::LinuxAudioSystem system;
    for (const auto& source : NativeInput::sources(system))
        if (source.uid == uid) return source;
    const bool tap = uid.starts_with(NativeInput::tapPrefix);
    return NativeInput::Device{0, uid, uid, 2, 48000, std::string(tap ? NativeInput::kindTap : NativeInput::kindInput)};
}

// The text of a member's value in a meter JSON object (an array or a scalar), or "null".
std::string_view member(std::string_view json, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\":";
    const std::size_t at = json.find(quoted);
    if (at == std::string_view::npos) return "null";
    const std::size_t from = at + quoted.size();
    const std::size_t to = json[from] == '[' ? json.find(']', from) + 1 : json.find_first_of(",}", from);
    return json.substr(from, to - from);
}

int runCapture(const CaptureArgs& args) {
    const NativeInput::Device device = findSource(args.uid);
    kirvo::CaptureGate& gate = kirvo::processCaptureGate();
    kirvo::SleepingMainExecutor executor;
    std::mutex coreLock;
    kirvo::CaptureSettings settings;
    kirvo::TeardownControl teardowns(gate, executor, coreLock);
    teardowns.onLog = [](std::string_view level, std::string_view msg) {
        std::puts(kirvo::logLine(level, msg).c_str());
        std::fflush(stdout);
    };
    const auto stream = kirvo::makeCaptureStream(device.uid);
    std::optional<NativeInput::StartError> error;
    if (device.kind == NativeInput::kindTap) {
        if (const kirvo::TapResult tap = kirvo::DeviceCapture::openTap(*stream, device); tap.failure)
            error = NativeInput::StartError{"tap-unavailable", *tap.failure};
    }
    std::optional<kirvo::RunningCapture> running;
    if (!error) {
        kirvo::DeviceCapture capture(gate, teardowns, coreLock, settings);
        kirvo::CaptureOutcome outcome = capture.capture(stream, device, args.measurement, args.labels);
        error = std::move(outcome.error);
        running = std::move(outcome.capture);
    }
    if (error) {
        std::string line;
        kirvo::JsonWriter json(line);
        json.raw("{").key("code").string(error->code).raw(",").key("message").string(error->message).raw("}");
        std::puts(line.c_str());
        executor.runUntilIdle();
        return 1;
    }

    std::string snapshot(1 << 16, '\0');
    std::string newest;
    const auto started = std::chrono::steady_clock::now();
    for (int second = 1; second <= args.seconds; ++second) {
        while (std::chrono::steady_clock::now() < started + std::chrono::seconds(second)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int length = kmc_take_snapshot(running->core, snapshot.data(), static_cast<int>(snapshot.size()));
            if (length > 0) newest.assign(snapshot.data(), static_cast<std::size_t>(length));
        }
        std::string line;
        kirvo::JsonWriter json(line);
        json.raw("{").key("second").integer(second);
        json.raw(",").key("peakMax").raw(member(newest, "peakMax"));
        json.raw(",").key("i").raw(member(newest, "i")).raw("}");
        std::puts(line.c_str());
        std::fflush(stdout);
    }

    auto teardown = std::make_shared<kirvo::CaptureTeardown>(running->stream, running->res, running->core,
                                                             running->aggID, running->tapID, running->session);
    running.reset();
    if (teardowns.advanceTeardown(*teardown))
        teardowns.onLog("info", "capture stopped: " + teardown->summary());
    else
        teardowns.park(teardown);
    executor.runUntilIdle();
    return teardowns.nativeDisabled() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    snd_lib_error_set_handler(quietAlsa);
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        kirvo::LinuxAudioSystem system;
        for (const auto& device : NativeInput::sources(system)) std::fputs(deviceLine(device).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::optional<CaptureArgs> args =
        argc > 1 && std::string_view(argv[1]) == "--capture" ? parseCapture(argc, argv) : std::nullopt;
    if (!args) return usage();
    return runCapture(*args);
}
