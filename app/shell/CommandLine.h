#pragma once

// The meter mode's command line. An option's value is the argument that follows the option's
// first occurrence; options may come anywhere, in any order. The options, their defaults and the
// lines of a refused command line are those of the application's self-test modes:
//
//   --present <json object>   --seconds <0..86400, default 18>
//   --selftest <file> | --selftest-offline <file> | --selftest-tf
//   --selftest-analysis
//   --selftest-capture-selection [--synthetic-capture N (32)] [--synthetic-measure M (2)]
//   --selftest-script <file.js> --selftest-out <dir>
//   --connect-room-host (the room-host process mode)
//
// Nothing here touches the file system or the display.

#include "shell/LaunchConfig.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kirvo {

inline constexpr std::string_view kRoomHostOption = "--connect-room-host";

struct CommandLine {
    LaunchConfig config;
    /// Set when the process must end before any window exists (status 2, a KIRVO-SELFTEST line).
    std::optional<ExitLine> exit;
    /// Arguments that are neither options nor option values: files to open.
    std::vector<std::string> openPaths;
};

/// Whether the room-host mode is asked for (the option anywhere after the program name).
bool wantsRoomHost(std::span<const std::string> args);

/// Reads the arguments after the program name.
CommandLine parseCommandLine(std::span<const std::string> args);

/// "--seconds" text: a decimal number (optional leading "+") that is finite and within 0 … 86,400.
std::optional<double> parseSeconds(std::string_view text);
/// A decimal integer with an optional leading "+" or "-", within signed 64 bits.
std::optional<std::int64_t> parseInteger(std::string_view text);

} // namespace kirvo
