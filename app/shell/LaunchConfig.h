#pragma once

// What the meter mode's command line asked for, read once before GTK starts.

#include "json/JsonValue.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kirvo {

/// A file or transfer-function self-test.
struct FileSelfTest {
    enum class Mode { live, offline, tf };
    Mode mode = Mode::live;
    std::optional<std::string> file; ///< as given on the command line; none for tf
    double seconds = 18;
};

struct LaunchConfig {
    /// "--seconds" when absent or unusable.
    static constexpr double kDefaultSeconds = 18;
    /// Largest usable "--seconds" (a day): the deadlines stay far from overflowing.
    static constexpr double kMaxSeconds = 86'400;
    static constexpr std::int64_t kDefaultSyntheticCapture = 32;
    static constexpr std::int64_t kDefaultSyntheticMeasure = 2;

    std::optional<FileSelfTest> selfTest;
    bool analysisSelfTest = false;
    bool captureSelectionSelfTest = false;
    /// The "--seconds" value for the analysis, capture-selection and script modes.
    double analysisSeconds = kDefaultSeconds;
    std::int64_t syntheticCapture = kDefaultSyntheticCapture;
    std::int64_t syntheticMeasure = kDefaultSyntheticMeasure;
    std::optional<std::string> scriptSelfTest; ///< script file, as given
    std::optional<std::string> scriptOut;      ///< output directory, as given
    /// The "--present" object (always a JSON object when set).
    std::optional<JsonValue> present;

    /// A self-test mode or "--present": the web view keeps no data.
    bool testOrPresentationRun() const noexcept {
        return selfTest || present || scriptSelfTest || scriptOut || analysisSelfTest || captureSelectionSelfTest;
    }
    /// While this holds, the page's alert, confirm and prompt answer themselves.
    bool dialogsAnswerThemselves() const noexcept {
        return selfTest || present || scriptSelfTest || analysisSelfTest || captureSelectionSelfTest;
    }
    /// Any self-test mode (not "--present" alone).
    bool selfTestMode() const noexcept {
        return selfTest || scriptSelfTest || analysisSelfTest || captureSelectionSelfTest;
    }
};

/// A line for standard output (prefix "KIRVO-SELFTEST") and the status the process ends with.
struct ExitLine {
    JsonValue object;
    int status = 0;
    bool operator==(const ExitLine&) const = default;
};

/// Exit statuses.
inline constexpr int kExitPassed = 0;
inline constexpr int kExitFailed = 2; ///< bad command line or failed self-test
inline constexpr int kExitTimeout = 3;

/// The time-out of a self-test mode, counted from the request of the page load.
struct Deadline {
    std::chrono::milliseconds after{0};
    ExitLine line; ///< {"type": <mode>, "error": "timeout"}, status 3
};

/// The deadline of the configured mode, or nothing outside the self-test modes: seconds + 45 s
/// for file and transfer-function tests, analysisSeconds + 30 s for the others. A test run may
/// replace the 45 s or 30 s grace with its own (graceOverride).
std::optional<Deadline> selfTestDeadline(const LaunchConfig& config,
                                         std::optional<std::chrono::milliseconds> graceOverride = std::nullopt);

/// The result type of the configured self-test mode ("selftest", "selftest-script",
/// "selftest-analysis", "selftest-capture-selection"); nothing outside the self-test modes.
std::optional<std::string_view> selfTestType(const LaunchConfig& config);

/// The line of a self-test run that finds no display: {"type": <mode>, "error": "cannot open
/// display"}, status 2. Nothing outside the self-test modes (that run says so on standard error).
std::optional<ExitLine> noDisplayExit(const LaunchConfig& config);

} // namespace kirvo
