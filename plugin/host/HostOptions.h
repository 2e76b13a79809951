#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kirvo::host {

/// Exit statuses of kirvo-vst3-host.
enum ExitCode : int { kExitOk = 0, kExitCheckFailed = 1, kExitUsage = 2, kExitNotLoaded = 3 };

/// A change the process command makes before a given block.
struct BlockEvent {
    enum class Kind { release, prepare, layout, rate };
    std::int64_t block = 0;
    Kind kind = Kind::prepare;
    std::string layout; ///< for Kind::layout
    double rate = 0.0;  ///< for Kind::rate: released, then prepared at this rate
};

/// The test signal: "sine" (one phase per channel), "noise" (seeded, uniform) or "silence".
struct SignalSpec {
    std::string kind = "sine";
    double hz = 997.0; ///< sine frequency
    double peak = 0.5; ///< linear peak of the sine and of the noise (-6 dBFS)
};

/// "sine", "noise", "silence" or "sine:HZ:DBFS" (a sine of HZ, 1 … 20,000, whose peak is DBFS,
/// -120 … 0); nothing for any other text.
std::optional<SignalSpec> parseSignal(const std::string& text);

/// The command line, checked: every number in range, every word known.
struct HostOptions {
    std::string command;              ///< "info", "process", "state" or "editor"
    std::vector<std::string> bundles; ///< at least one; editor: the first shows its editor, the others
                                      ///< run beside it, fed the same signal
    double rate = 48000.0;
    int block = 512;
    double seconds = 1.0;
    std::string layout = "stereo";
    SignalSpec signal;
    int instances = 1;
    std::string playHeadScript; ///< JSON file, empty for no play head
    std::vector<BlockEvent> events;
    bool realtime = false;
    bool bench = false;
    /// state: bytes to restore instead of a saved state; process: the n-th is restored into every
    /// instance of the n-th bundle after it is prepared. At most one per bundle.
    std::vector<std::string> loadFiles;
    double processSeconds = 0.0; ///< state: audio each instance meters before it saves
    /// state: where the first saved state goes; process: the n-th bundle's first instance's state at
    /// the end of the run. At most one per bundle.
    std::vector<std::string> saveFiles;
    std::string damage;     ///< state: "crc" or "trailing", a damaged copy a fresh instance must ignore
    std::string screenshot; ///< editor: PNG path
    int cycles = 1;         ///< editor: open/close cycles
    int resizeWidth = 0;    ///< editor: the size the host leaves each editor at (0: it puts
    int resizeHeight = 0;   ///< back the opening size after a trial resize)
};

/// Parses argv[1..]; on failure returns nothing and sets `error`.
std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& args, std::string& error);

} // namespace kirvo::host
