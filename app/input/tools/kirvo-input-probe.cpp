// kirvo-input-probe --list: prints what the application's audio input can capture, one JSON
// object per line in list order: {"id":…,"uid":…,"name":…,"inputs":…,"rate":…,"kind":…}.
//
// kirvo-input-probe --capture UID [--measurement N] [--labels L,R,…] --seconds S: meters UID
// (an input PCM or a "kirvo:tap:" system output) for S seconds, printing once a second
// {"second":…,"peakMax":[…],"i":…} from the newest meter reading, then stops the capture and
// prints the stop's log lines ("KIRVO-LOG {…}"). A start failure prints
// {"code":…,"message":…} and exits 1.
//
// kirvo-input-probe --start UID [--measurement N] [--labels L,R,…] --seconds S [--synthetic
// [--capture-selection N]]: the same through the application's NativeInput and its start
// dispatch (an empty UID picks the default source). It prints the start error, or the started
// source {"session":…,"deviceName":…,…}, then a line a second, and stops; log lines the stop
// writes follow. --synthetic turns on the analysis self-test (the synthetic source), and
// --capture-selection N the capture-selection self-test with N raw channels. --fake-room FILE
// puts a scripted room (see room/testing/FakeRoomScript.h) behind the Zadudiv sources and prints
// every hook call of a running Zadudiv source as a line {"hook":…,"uid":…,"session":…,…}.
//
// Exit status 0 on success (also when nothing is listed), 1 on a failed capture, 2 on a usage
// error.

#include "gate/CaptureGate.h"
#include "input/CaptureTeardown.h"
#include "input/DeviceCapture.h"
#include "input/MainExecutor.h"
#include "input/NativeInput.h"
#include "input/exec/SerialQueue.h"
#include "input/platform/LinuxAudioSystem.h"
#include "input/platform/LinuxCaptureStreams.h"
#include "json/JsonWriter.h"
#include "kmc/kmc.h"
#include "room/testing/FakeRoomScript.h"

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

// The returned text ends in its own newline, so the caller writes it with fputs; the other
// printers here build a line without one and leave it to puts.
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

// The text goes to stderr so that stdout carries nothing but output lines, and the returned 2 lets
// main end with "return usage()".
int usage() {
    std::fputs("usage: kirvo-input-probe --list\n"
               "       kirvo-input-probe --capture UID [--measurement N] [--labels L,R,...] --seconds S\n"
               "       kirvo-input-probe --start UID [--measurement N] [--labels L,R,...] --seconds S\n"
               "                         [--synthetic [--capture-selection N]] [--fake-room FILE]\n",
               stderr);
    return 2;
}

// The parsed command line, filled by parseCapture. The defaults stand for options that were not
// given, except for the uid and the seconds, which parseCapture insists on.
struct CaptureArgs {
    bool viaInput = false; ///< --start rather than --capture
    // May be empty only with --start; parseCapture refuses an empty one for --capture.
    std::string uid;
    std::int64_t measurement = 0;
    std::vector<std::string> labels;
    int seconds = 0;
    bool synthetic = false;
    // Being set is what turns the capture-selection mode on in runInput, so a given 0 differs from
    // no option at all.
    std::optional<std::int64_t> captureSelection;
    std::string fakeRoom; ///< a room script, or empty
};

// Accepts the text only when the number takes up all of it: "12" passes, while "12x", "+5", an
// empty text and a value too large for T fail. For "12x" the 12 has already been stored in out, so
// a caller must drop out when this returns false.
template <class T>
bool parseNumber(std::string_view text, T& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

// Walks the arguments once, in any order, then checks the combinations. Every problem gives an
// empty result, which main turns into the usage text. A repeated --seconds or --measurement keeps
// the last value, while a repeated --labels appends to the list.
std::optional<CaptureArgs> parseCapture(int argc, char** argv) {
    CaptureArgs args;
    bool haveUid = false;
    bool haveSeconds = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // Handled before the value lookup below because it is the one flag without a value;
        // further down it would swallow the next argument.
        if (flag == "--synthetic") {
            args.synthetic = true;
            continue;
        }
        // Every remaining flag needs a value, so one at the end of the line is an error. The value
        // is taken as it stands, even when it begins with dashes.
        if (i + 1 >= argc) return std::nullopt;
        const std::string_view value = argv[++i];
        if (flag == "--capture" || flag == "--start") {
            // One source per run: a second --capture or --start is refused, even with the same
            // uid.
            if (haveUid) return std::nullopt;
            args.viaInput = flag == "--start";
            args.uid = value;
            haveUid = true;
        } else if (flag == "--measurement") {
            if (!parseNumber(value, args.measurement)) return std::nullopt;
        } else if (flag == "--labels") {
            // Splits at each comma and keeps empty pieces, so positions are preserved: "L,,R"
            // gives "L", "" and "R", and "L," gives "L" and "". For the last piece comma is npos,
            // and substr cuts the oversized count down to the end of the text.
            std::size_t from = 0;
            while (true) {
                const std::size_t comma = value.find(',', from);
                args.labels.emplace_back(value.substr(from, comma - from));
                if (comma == std::string_view::npos) break;
                from = comma + 1;
            }
        } else if (flag == "--seconds") {
            // Zero is allowed: the capture then starts and stops without a meter line in between.
            if (!parseNumber(value, args.seconds) || args.seconds < 0) return std::nullopt;
            haveSeconds = true;
        } else if (flag == "--fake-room") {
            args.fakeRoom = value;
        } else if (flag == "--capture-selection") {
            std::int64_t channels = 0;
            if (!parseNumber(value, channels)) return std::nullopt;
            args.captureSelection = channels;
        } else {
            return std::nullopt;
        }
    }
    // Tracked by flags rather than by the values, since an empty uid and 0 seconds are both valid
    // input.
    if (!haveUid || !haveSeconds) return std::nullopt;
    // --capture meters a named PCM or output without the dispatch; the self-tests need it.
    if (!args.viaInput && (args.uid.empty() || args.synthetic || args.captureSelection)) return std::nullopt;
    // The channel count has a meaning only for the synthetic source, so it is refused without
    // --synthetic.
    if (args.captureSelection && !args.synthetic) return std::nullopt;
    // Only runInput loads a room script; with --capture the option would have no effect, so it is
    // refused.
    if (!args.fakeRoom.empty() && !args.viaInput) return std::nullopt;
    return args;
}

// The listed source with this uid, or a plain record of it (an unlisted PCM name).
NativeInput::Device findSource(const std::string& uid) {
    kirvo::LinuxAudioSystem system;
    for (const auto& source : NativeInput::sources(system))
        if (source.uid == uid) return source;
    // The prefix alone decides the kind of an unlisted uid, and the kind decides in runCapture
    // whether a tap is opened before the capture.
    const bool tap = uid.starts_with(NativeInput::tapPrefix);
    // The fallback record has id 0, the uid as its name, two inputs and a rate of 48000; these are
    // assumptions, not values read from the device.
    return NativeInput::Device{0, uid, uid, 2, 48000, std::string(tap ? NativeInput::kindTap : NativeInput::kindInput)};
}

// The text of a member's value in a meter JSON object (an array or a scalar), or "null".
std::string_view member(std::string_view json, std::string_view key) {
    // The quotes and the colon are part of the search text, so looking for "i" cannot stop inside
    // a longer key that merely ends in i. The first match wins, at whatever depth it stands.
    const std::string quoted = "\"" + std::string(key) + "\":";
    const std::size_t at = json.find(quoted);
    // Also the answer for an empty json, which is what printSecond passes on until the first
    // reading has arrived.
    if (at == std::string_view::npos) return "null";
    const std::size_t from = at + quoted.size();
    // An array runs to its closing bracket, the + 1 keeping the bracket, because its own commas
    // would end a scalar too early; the array must not hold another array. Example for a scalar:
    // in {"i":-3.5,"x":1} the key is found at 1, from is 5, the comma is at 9, and the result is
    // the four characters -3.5.
    const std::size_t to = json[from] == '[' ? json.find(']', from) + 1 : json.find_first_of(",}", from);
    return json.substr(from, to - from);
}

void printError(const NativeInput::StartError& error) {
    std::string line;
    kirvo::JsonWriter json(line);
    json.raw("{").key("code").string(error.code).raw(",").key("message").string(error.message).raw("}");
    std::puts(line.c_str());
}

// The two values are cut out of the reading by member and written raw, since they are JSON text
// already; quoting them again would turn numbers into strings.
void printSecond(int second, std::string_view newest) {
    std::string line;
    kirvo::JsonWriter json(line);
    json.raw("{").key("second").integer(second);
    json.raw(",").key("peakMax").raw(member(newest, "peakMax"));
    json.raw(",").key("i").raw(member(newest, "i")).raw("}");
    std::puts(line.c_str());
    // A piped stdout is buffered in blocks; without the flush a reader would get the lines late
    // and in bursts instead of one a second.
    std::fflush(stdout);
}

// Calls poll every 20 ms for `seconds` seconds, printing the newest meter reading once a second.
template <class Poll>
void meterFor(int seconds, Poll&& poll) {
    // Kept across the seconds: poll overwrites it only when it has something new, so a second
    // without a fresh reading prints the previous one again.
    std::string newest;
    const auto started = std::chrono::steady_clock::now();
    for (int second = 1; second <= seconds; ++second) {
        // Each deadline is counted from the common start, not from the previous line, so
        // oversleeping in one second does not add up over a long run. If a deadline has already
        // passed, its line is printed at once without another poll.
        while (std::chrono::steady_clock::now() < started + std::chrono::seconds(second)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            poll(newest);
        }
        printSecond(second, newest);
    }
}

// The log callback of both run paths; runInput hands it to setOnLog and runCapture stores it in
// the teardown control.
void printLog(std::string_view level, std::string_view msg) {
    std::puts(kirvo::logLine(level, msg).c_str());
    std::fflush(stdout);
}

std::string textArray(const std::vector<std::string>& texts) {
    std::string out;
    kirvo::JsonWriter json(out);
    json.raw("[");
    // Relies on raw returning the writer itself, so that both branches end in the same string call
    // and only the later elements get a comma in front.
    for (std::size_t i = 0; i < texts.size(); ++i) (i > 0 ? json.raw(",") : json).string(texts[i]);
    json.raw("]");
    return out;
}

// Call it only after start returned no error, as it reads the session and source that the start
// set up. No indices give "[]", and 0 and 2 give "[0,2]".
void printStarted(const NativeInput& input) {
    const NativeInput::Source& s = input.source();
    std::string indices = "[";
    for (std::size_t i = 0; i < s.measurementIndices.size(); ++i)
        indices += (i > 0 ? "," : "") + std::to_string(s.measurementIndices[i]);
    indices += "]";
    std::string line;
    kirvo::JsonWriter json(line);
    json.raw("{").key("session").unsignedInteger(input.currentSession());
    json.raw(",").key("deviceName").string(s.deviceName);
    json.raw(",").key("sourceKind").string(s.sourceKind);
    json.raw(",").key("physicalSourceUID").string(s.physicalSourceUID);
    json.raw(",").key("sampleRate").number(input.sampleRate());
    json.raw(",").key("channels").integer(s.channels);
    json.raw(",").key("captureChannels").integer(s.captureChannels);
    json.raw(",").key("captureLabels").raw(textArray(s.captureLabels));
    json.raw(",").key("measurementLabels").raw(textArray(s.measurementLabels));
    json.raw(",").key("measurementIndices").raw(indices);
    json.raw(",").key("captureRoleOrigin").string(s.captureRoleOrigin).raw("}");
    std::puts(line.c_str());
    std::fflush(stdout);
}

// Hook calls as JSON lines; they arrive on the receiver queue.
void printHook(std::string_view hook, const std::string& uid, std::uint64_t session, std::string_view rest = {}) {
    std::string line;
    kirvo::JsonWriter json(line);
    json.raw("{").key("hook").string(hook).raw(",").key("uid").string(uid);
    json.raw(",").key("session").unsignedInteger(session).raw(rest).raw("}");
    std::puts(line.c_str());
    std::fflush(stdout);
}

// None of the handlers captures anything, so the returned hooks stay valid after this function has
// ended. Extra members are passed to printHook as finished text that begins with a comma, because
// it goes straight behind the session number.
kirvo::RerovevHooks printingHooks() {
    kirvo::RerovevHooks hooks;
    hooks.onRerovevStatus = [](const std::string& uid, std::uint64_t session, const std::string& status) {
        std::string rest;
        // The temporary writer appends to rest, so the text stays there after the writer is gone.
        kirvo::JsonWriter(rest).raw(",").key("status").string(status);
        printHook("onRerovevStatus", uid, session, rest);
    };
    hooks.onRerovevFormatChange = [](const std::string& uid, std::uint64_t session, std::int64_t channels) {
        printHook("onRerovevFormatChange", uid, session, ",\"channels\":" + std::to_string(channels));
    };
    hooks.onRerovevTransport = [](const std::string& uid, std::uint64_t session, const kirvo::RerovevTransport& t) {
        printHook("onRerovevTransport", uid, session, ",\"report\":" + t.json());
    };
    hooks.onRerovevTransportSync = [](const std::string& uid, std::uint64_t session, const std::string& mode) {
        std::string rest;
        kirvo::JsonWriter(rest).raw(",").key("mode").string(mode);
        printHook("onRerovevTransportSync", uid, session, rest);
    };
    hooks.onRerovevReset = [](const std::string& uid, std::uint64_t session) {
        printHook("onRerovevReset", uid, session);
    };
    hooks.onRerovevPlainRms = [](const std::string&, std::uint64_t,
                                 const std::optional<kirvo::RerovevRoomClient::PlainRms>&) {
        // Sixty a second: too many lines to print.
    };
    // Only the programme's serial is printed, or null without a programme; distribution and radar
    // are reduced to whether they are present.
    hooks.onRerovevProgramme = [](const std::string& uid, std::uint64_t session, const auto& programme,
                                  const auto& distribution, const auto& radar) {
        std::string rest = ",\"programme\":";
        rest += programme ? std::to_string(programme->sessionSerial) : "null";
        rest += ",\"distribution\":" + std::string(distribution ? "true" : "false");
        rest += ",\"radar\":" + std::string(radar ? "true" : "false");
        printHook("onRerovevProgramme", uid, session, rest);
    };
    // Reads the first and last row directly, so a page must be present and hold at least one row.
    // A page of one row reports the same index as first and last.
    hooks.onRerovevTimelinePage = [](const std::string& uid, std::uint64_t session, const auto& page) {
        printHook("onRerovevTimelinePage", uid, session,
                  ",\"first\":" + std::to_string(page->rows.front().index) +
                      ",\"last\":" + std::to_string(page->rows.back().index) +
                      ",\"lastPartial\":" + (page->rows.back().partial ? "true" : "false"));
    };
    return hooks;
}

// Runs the --start path. The input is declared after the system, executor, queues and room it is
// given, so on return its handle is released before any of them is destroyed.
int runInput(const CaptureArgs& args) {
    kirvo::LinuxAudioSystem system;
    kirvo::SleepingMainExecutor executor;
    kirvo::ThreadSerialQueue syntheticQueue("kirvo.synthetic");
    kirvo::ThreadSerialQueue receiverQueue("kirvo.rerovev.receiver");
    kirvo::ThreadSerialQueue timelineQueue("kirvo.rerovev.timeline");
    NativeInput::ProcessState process;
    process.analysisSelfTestMode = args.synthetic;
    process.captureSelectionMode = args.captureSelection.has_value();
    // The 32 is only a filler for runs without --capture-selection, where the mode above is off;
    // with --capture-selection 8 the mode is on and the count is 8.
    process.syntheticCaptureChannels = args.captureSelection.value_or(32);
    std::unique_ptr<kirvo::test::FakeRoomClient> room;
    // Loaded before the input exists, so an unreadable script ends the run with nothing to stop.
    // Without a script room stays null and the input gets a null pointer.
    if (!args.fakeRoom.empty()) {
        std::string error;
        room = kirvo::test::loadFakeRoom(args.fakeRoom, error);
        if (!room) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }
    const auto input = NativeInput::create({system,
                                            kirvo::processCaptureGate(),
                                            executor,
                                            syntheticQueue,
                                            process,
                                            kirvo::makeCaptureStream,
                                            room.get(),
                                            &receiverQueue,
                                            {},
                                            &timelineQueue});
    // The log and the hooks are set before start, so that calls made during the start are printed
    // too.
    input->setOnLog(printLog);
    input->setRerovevHooks(printingHooks());
    if (const auto error = input->start(args.uid, args.measurement, args.labels)) {
        printError(*error);
        // Lets work that the failed start left on the executor finish before the process exits;
        // nothing else here would run it.
        executor.runUntilIdle();
        return 1;
    }
    printStarted(*input);
    // Without a new snapshot newest is left alone, which makes meterFor repeat the last reading.
    meterFor(args.seconds, [&](std::string& newest) {
        if (auto snapshot = input->takeSnapshot()) newest = std::move(snapshot->json);
    });
    // The cursor is read before stop, while the source is still running.
    if (room) {
        const auto timeline = input->rerovevTimeline();
        std::printf("{\"timelineCursor\":%s}\n", timeline.cursor ? std::to_string(*timeline.cursor).c_str() : "null");
    }
    input->stop();
    // Must come before the return value is read: work that stop left on the executor runs here,
    // and with it any late log lines and a possible change of nativeDisabled.
    executor.runUntilIdle();
    return input->nativeDisabled() ? 1 : 0;
}

// Runs the --capture path by hand: find the source, open the tap if it is one, capture, meter,
// tear down. The same gate, lock and teardown control serve both the capture and its end.
int runCapture(const CaptureArgs& args) {
    const NativeInput::Device device = findSource(args.uid);
    kirvo::CaptureGate& gate = kirvo::processCaptureGate();
    kirvo::SleepingMainExecutor executor;
    // Shared by the teardown control and the capture, so it is declared before both and outlives
    // them.
    std::mutex coreLock;
    kirvo::CaptureSettings settings;
    kirvo::TeardownControl teardowns(gate, executor, coreLock);
    teardowns.onLog = printLog;
    const auto stream = kirvo::makeCaptureStream(device.uid);
    std::optional<NativeInput::StartError> error;
    // A tap has to be open before the capture can use its stream. If opening fails, the error is
    // set here and the capture below is skipped, so both kinds of failure leave through the same
    // exit.
    if (device.kind == NativeInput::kindTap) {
        if (const kirvo::TapResult tap = kirvo::DeviceCapture::openTap(*stream, device); tap.failure)
            error = NativeInput::StartError{"tap-unavailable", *tap.failure};
    }
    // Declared outside the block because the DeviceCapture object ends with it, while the running
    // capture is needed until the teardown.
    std::optional<kirvo::RunningCapture> running;
    if (!error) {
        kirvo::DeviceCapture capture(gate, teardowns, coreLock, settings);
        kirvo::CaptureOutcome outcome = capture.capture(stream, device, args.measurement, args.labels);
        error = std::move(outcome.error);
        running = std::move(outcome.capture);
    }
    if (error) {
        printError(*error);
        executor.runUntilIdle();
        return 1;
    }

    // One buffer of 65536 bytes, reused for every reading. Only the returned length is copied out,
    // and a length of 0 or less keeps the previous reading.
    std::string snapshot(1 << 16, '\0');
    meterFor(args.seconds, [&](std::string& newest) {
        const int length = kmc_take_snapshot(running->core, snapshot.data(), static_cast<int>(snapshot.size()));
        if (length > 0) newest.assign(snapshot.data(), static_cast<std::size_t>(length));
    });

    // The teardown is given the stream, core, ids and session before reset drops the running
    // record. This has to wait until metering is over, because the poll above reads the core
    // through running.
    auto teardown = std::make_shared<kirvo::CaptureTeardown>(running->stream, running->res, running->core,
                                                             running->aggID, running->tapID, running->session);
    running.reset();
    // True means the teardown finished in this one call, so its summary can be logged at once.
    // Otherwise it is parked with the control, and the executor run below gives it time before the
    // process exits.
    if (teardowns.advanceTeardown(*teardown))
        teardowns.onLog("info", "capture stopped: " + teardown->summary());
    else
        teardowns.park(teardown);
    executor.runUntilIdle();
    return teardowns.nativeDisabled() ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    // The handler applies to the whole process, so it is set before either path can touch a PCM.
    snd_lib_error_set_handler(quietAlsa);
    // Recognised only as the sole argument; combined with others, --list is an unknown flag to
    // parseCapture and leads to the usage text.
    if (argc == 2 && std::string_view(argv[1]) == "--list") {
        kirvo::LinuxAudioSystem system;
        for (const auto& device : NativeInput::sources(system)) std::fputs(deviceLine(device).c_str(), stdout);
        // Output is buffered, so a write error such as a full disk may show up only at the flush;
        // it then becomes exit status 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::optional<CaptureArgs> args = parseCapture(argc, argv);
    if (!args) return usage();
    return args->viaInput ? runInput(*args) : runCapture(*args);
}
