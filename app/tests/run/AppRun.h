#pragma once

// Runs the kirvo-meter executable as a user would, under its own `xvfb-run -a` (or without a
// display), and collects what it printed and how it ended.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestPaths.h"

#include <sys/types.h>

namespace kirvo::test {

/// Something a test does to a running application once its standard output holds `text`.
struct OutputAction {
    std::string text;
    /// Runs once, with the pid of the process the run started (xvfb-run when under a display).
    std::function<void(pid_t started)> act;
};

struct AppRunOptions {
    std::vector<std::string> args;
    /// Variables set (value) or removed (nullopt) for the run.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    bool display = true;      ///< under xvfb-run -a
    bool keepDisplay = false; ///< the display lives 1 s beyond the application
    /// Once standard output holds this text, the application gets SIGTERM.
    std::optional<std::string> terminateWhen;
    /// Each runs once, when its text first appears on standard output.
    std::vector<OutputAction> when;
    /// Only a hang reaches it: the self-test deadlines of a run end it first (kRunGrace).
    std::chrono::seconds timeout{240};
};

/// The grace every run's self-test deadlines get beyond --seconds (KIRVO_SELFTEST_GRACE_MS).
inline constexpr std::chrono::milliseconds kRunGrace{150000};

struct AppRunResult {
    int status = -1; ///< exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
    /// WebKit helper processes seen alive after the application had ended (sampled every 50 ms).
    std::vector<std::string> leftover;
    /// The application process's peak resident memory (VmHWM) as last seen, in KiB; 0 unseen.
    long peakResidentKiB = 0;
};

/// The application under test, the source tree and its app/tests folder, as ctest passes them
/// (KIRVO_METER_EXE, KIRVO_SOURCE_DIR, KIRVO_APP_TESTS_DIR); without one, "" and a failed test.
inline std::string meterExe() {
    return pathFromEnvironment("KIRVO_METER_EXE");
}
inline std::string sourceDir() {
    return pathFromEnvironment("KIRVO_SOURCE_DIR");
}
inline std::string appTestsDir() {
    return pathFromEnvironment("KIRVO_APP_TESTS_DIR");
}

/// Whether xvfb-run is installed.
bool haveXvfbRun();

AppRunResult runApp(const AppRunOptions& options);

/// Sends sig to every process below ancestor whose name begins with prefix; how many it reached.
int signalDescendants(pid_t ancestor, const std::string& prefix, int sig);
/// The processes below ancestor whose name begins with prefix.
std::vector<pid_t> descendantsNamed(pid_t ancestor, const std::string& prefix);

/// A 32-bit float stereo WAV file of a 997 Hz tone at 0.1 in both channels.
void writeToneWav(const std::string& path, int seconds);

/// A fresh temporary folder, removed with the object.
struct TempFolder {
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string path;
};

/// The lines of text that begin with prefix.
std::vector<std::string> linesWith(const std::string& text, const std::string& prefix);

} // namespace kirvo::test
