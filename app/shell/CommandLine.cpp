/*
 * Turns the argument list into a LaunchConfig, the paths to open and, for a refused command line,
 * an exit line. parseCommandLine looks options up through Arguments, while openPaths walks the
 * same arguments separately to sort out what is left over. The second half works on a finished
 * LaunchConfig: selfTestType names the self-test it asks for, and selfTestDeadline and
 * noDisplayExit build their exit lines on that name, returning nothing for an ordinary launch. The
 * functions keep no state between calls.
 */
#include "shell/CommandLine.h"

#include "limits/CoreLimits.h"
#include "room/PcmTiming.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace kirvo {

namespace {

constexpr std::string_view kPresent = "--present";
constexpr std::string_view kSeconds = "--seconds";
constexpr std::string_view kSelfTest = "--selftest";
constexpr std::string_view kSelfTestOffline = "--selftest-offline";
constexpr std::string_view kSelfTestTf = "--selftest-tf";
constexpr std::string_view kSelfTestAnalysis = "--selftest-analysis";
constexpr std::string_view kSelfTestCapture = "--selftest-capture-selection";
constexpr std::string_view kSyntheticCapture = "--synthetic-capture";
constexpr std::string_view kSyntheticMeasure = "--synthetic-measure";
constexpr std::string_view kSelfTestScript = "--selftest-script";
constexpr std::string_view kSelfTestOut = "--selftest-out";

// Options that take the next argument as their value. openPaths relies on this table: an option
// that has a value but is left out here would have that value opened as a file.
constexpr std::string_view kValueOptions[] = {kPresent,          kSeconds,          kSelfTest,       kSelfTestOffline,
                                              kSyntheticCapture, kSyntheticMeasure, kSelfTestScript, kSelfTestOut};

// Looks options up by exact text, so "--seconds=5" does not count as "--seconds". It keeps a view
// of the caller's strings and must not outlive them.
class Arguments {
public:
    explicit Arguments(std::span<const std::string> args) : args_(args) {}
    bool has(std::string_view option) const { return std::find(args_.begin(), args_.end(), option) != args_.end(); }
    /// The argument after the option's first occurrence.
    std::optional<std::string> value(std::string_view option) const {
        const auto it = std::find(args_.begin(), args_.end(), option);
        // An option in last place has no value, although has() still reports it.
        if (it == args_.end() || it + 1 == args_.end()) return std::nullopt;
        return *(it + 1);
    }

private:
    std::span<const std::string> args_;
};

ExitLine refusal(std::string_view type, std::string_view error) {
    return {JsonValue(JsonValue::Object{{"type", type}, {"error", error}}), kExitFailed};
}

std::vector<std::string> openPaths(std::span<const std::string> args) {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) != std::end(kValueOptions)) {
            // Steps over the option's value, and the loop's own increment then moves on:
            // "--seconds 5 a.wav" yields just "a.wav".
            ++i;
            continue;
        }
        // Flags without a value and unknown options are dropped here without an error, as is a
        // lone "-".
        if (!arg.empty() && arg.front() != '-') paths.push_back(arg);
    }
    return paths;
}

} // namespace

std::optional<double> parseSeconds(std::string_view text) {
    // std::from_chars accepts no leading "+", so one is removed by hand.
    if (text.starts_with('+')) text.remove_prefix(1);
    // Refuses a second sign, as in "+-5", and also "-0", which the range test below would let
    // through.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text has to be a number: "12s" stops at the "s" and is refused.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // std::from_chars also reads "inf" and "nan". A NaN fails both comparisons, so the isfinite
    // test is what stops it.
    if (!std::isfinite(value) || value < 0 || value > LaunchConfig::kMaxSeconds) return std::nullopt;
    return value;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    return room::signedInteger(text);
}

bool wantsRoomHost(std::span<const std::string> args) {
    return Arguments(args).has(kRoomHostOption);
}

// An unusable --seconds or --present value falls back to the default silently. What sets exit is a
// clash of self-test modes, an incomplete script self-test or bad channel counts. The config may
// be partly filled by then, so callers must look at exit first.
CommandLine parseCommandLine(std::span<const std::string> args) {
    const Arguments a(args);
    CommandLine out;
    LaunchConfig& config = out.config;
    out.openPaths = openPaths(args);

    double seconds = LaunchConfig::kDefaultSeconds;
    if (const auto text = a.value(kSeconds))
        if (const auto parsed = parseSeconds(*text)) seconds = *parsed;

    // Valid JSON that is not an object, such as an array, is ignored too.
    if (const auto text = a.value(kPresent))
        if (auto parsed = JsonValue::parse(*text); parsed && parsed->object()) config.present = std::move(*parsed);

    const bool analysis = a.has(kSelfTestAnalysis);
    const bool capture = a.has(kSelfTestCapture);
    const bool script = a.has(kSelfTestScript);
    // The three file flags count as one group, so giving two of them is no conflict; the chain
    // below then settles which one wins.
    const bool fileGroup = a.has(kSelfTest) || a.has(kSelfTestOffline) || a.has(kSelfTestTf);
    // Each group adds 0 or 1: --selftest-tf with --selftest-script gives 2 and is refused.
    if (int{analysis} + int{capture} + int{script} + int{fileGroup} > 1) {
        out.exit = refusal("selftest", "conflicting selftest flags: pick one of --selftest / --selftest-offline / "
                                       "--selftest-tf / --selftest-analysis / --selftest-capture-selection");
        return out;
    }

    // Live goes before offline, and offline before tf. A flag without a following argument yields
    // no value and falls through to the next test.
    if (const auto file = a.value(kSelfTest))
        config.selfTest = FileSelfTest{FileSelfTest::Mode::live, file, seconds};
    else if (const auto offline = a.value(kSelfTestOffline))
        config.selfTest = FileSelfTest{FileSelfTest::Mode::offline, offline, seconds};
    else if (a.has(kSelfTestTf))
        config.selfTest = FileSelfTest{FileSelfTest::Mode::tf, std::nullopt, seconds};

    if (script) {
        const auto file = a.value(kSelfTestScript);
        const auto dir = a.value(kSelfTestOut);
        if (!file || !dir) {
            out.exit = refusal("selftest-script", "usage: --selftest-script <file.js> --selftest-out <dir>");
            return out;
        }
        config.scriptSelfTest = file;
        config.scriptOut = dir;
        // The script, analysis and capture-selection modes share this field, which works because
        // the conflict check lets through at most one of them.
        config.analysisSeconds = seconds;
    }
    if (analysis) {
        config.analysisSelfTest = true;
        config.analysisSeconds = seconds;
    }
    if (capture) {
        config.captureSelectionSelfTest = true;
        config.analysisSeconds = seconds;
        // Text that is no integer keeps the default, while an integer out of range is stored and
        // refused by the check below.
        if (const auto text = a.value(kSyntheticCapture))
            config.syntheticCapture = parseInteger(*text).value_or(config.syntheticCapture);
        if (const auto text = a.value(kSyntheticMeasure))
            config.syntheticMeasure = parseInteger(*text).value_or(config.syntheticMeasure);
        // The measured channels must fit into the captured ones. With the default measure of 2,
        // "--synthetic-capture 1" alone is refused, since 2 > 1.
        const bool valid = config.syntheticCapture >= 1 && config.syntheticCapture <= limits::kMaxChannels &&
                           config.syntheticMeasure >= 1 && config.syntheticMeasure <= config.syntheticCapture;
        if (!valid)
            out.exit = refusal("selftest-capture-selection",
                               "invalid --synthetic-capture/--synthetic-measure: need 1 <= measure <= capture <= 32");
    }
    return out;
}

// The name goes into the "type" member of the exit lines. The views point at string literals, so
// they stay valid after config is gone.
std::optional<std::string_view> selfTestType(const LaunchConfig& config) {
    if (config.selfTest) return "selftest";
    if (config.scriptSelfTest) return "selftest-script";
    if (config.analysisSelfTest) return "selftest-analysis";
    if (config.captureSelectionSelfTest) return "selftest-capture-selection";
    return std::nullopt;
}

std::optional<Deadline> selfTestDeadline(const LaunchConfig& config,
                                         std::optional<std::chrono::milliseconds> graceOverride) {
    using std::chrono::milliseconds;
    const auto type = selfTestType(config);
    if (!type) return std::nullopt;
    const double seconds = config.selfTest ? config.selfTest->seconds : config.analysisSeconds;
    // The override replaces the grace but not the test's own length. By default a file self-test
    // of 18 seconds gets 18,000 + 45,000 = 63,000 ms, and a script self-test of the same length
    // gets 48,000 ms.
    const milliseconds grace = graceOverride.value_or(milliseconds((config.selfTest ? 45 : 30) * 1000));
    return Deadline{milliseconds(std::llround(seconds * 1000.0)) + grace,
                    ExitLine{JsonValue(JsonValue::Object{{"type", *type}, {"error", "timeout"}}), kExitTimeout}};
}

// An ordinary launch gets nothing here, which leaves the handling of a missing display to the
// caller.
std::optional<ExitLine> noDisplayExit(const LaunchConfig& config) {
    const auto type = selfTestType(config);
    if (!type) return std::nullopt;
    return ExitLine{JsonValue(JsonValue::Object{{"type", *type}, {"error", "cannot open display"}}), kExitFailed};
}

} // namespace kirvo
