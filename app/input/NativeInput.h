#pragma once

// The application's audio input: what it can capture and the rules a measurement must pass.

#include "input/platform/AudioSystem.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

class NativeInput {
public:
    /// One capturable source or output device.
    struct Device {
        std::uint32_t id = 0;        ///< position + 1 for an input PCM; the server's index for an output
        std::string uid;             ///< PCM name, output name, or a system-output uid (tapPrefix…)
        std::string name;            ///< what people read; empty when unknown
        std::int64_t inputs = 0;     ///< channels a capture delivers (output channels for outputs and taps)
        double rate = 0;             ///< sample rate in Hz; 0 when unknown
        std::string kind{kindInput}; ///< kindInput, kindOutput, kindTap (other sources add their own)
        bool operator==(const Device&) const = default;
    };

    /// Why a start failed: a kebab-case code word and the text people read.
    struct StartError {
        std::string code;
        std::string message;
        bool operator==(const StartError&) const = default;
    };

    static constexpr std::string_view kindInput = "input";
    static constexpr std::string_view kindOutput = "output";
    static constexpr std::string_view kindTap = "tap";

    /// Uids that name the system output: the prefix followed by an output's uid, or
    /// systemTapUID for the current default output.
    static constexpr std::string_view tapPrefix = "kirvo:tap:";
    static constexpr std::string_view systemTapUID = "kirvo:tap:default";
    /// The system-output entry's name: this text followed by the default output's name.
    static constexpr std::string_view systemOutputNamePrefix = "System output · ";

    // Device lists. Nothing is cached: every call asks the machine afresh. Failures give empty
    // lists or nothing.

    /// Capturable input PCMs in the library's order: one-way output PCMs and "null" left out,
    /// kept only when a non-blocking capture open succeeds. inputs: the only channel count
    /// allowed, else 2 when allowed, else the fewest; rate: 48,000 Hz when allowed, else the
    /// nearest allowed rate; id: position in this list + 1.
    static std::vector<Device> devices(AudioSystem& system);

    /// The system output first (only when a sound server answers with a default output that has
    /// channels), then devices().
    static std::vector<Device> sources(AudioSystem& system);

    /// The sound server's default output; nothing without a server or a default output.
    static std::optional<Device> defaultOutputDevice(AudioSystem& system);

    /// The output with this index, or the first whose uid equals the text; only outputs with
    /// channels count.
    static std::optional<Device> outputDevice(AudioSystem& system, std::uint32_t id);
    static std::optional<Device> outputDevice(AudioSystem& system, std::string_view uid);

    // Selection rules. Each gives the first violation as the text the user sees, or nothing.

    /// Label by label: empty, not valid UTF-8, over 32 bytes, a comma, a control character
    /// (below U+0020 or U+007F); then any two labels equal. An empty list passes.
    static std::optional<std::string> labelProblem(std::span<const std::string> labels);

    /// Joins the labels with "," and checks that the text splits back into the same distinct
    /// labels. An empty list fails ("CSV does not round-trip: ").
    static std::optional<std::string> csvProblem(std::span<const std::string> labels);

    /// labelProblem, and when it finds nothing, csvProblem.
    static std::optional<std::string> labelOrCsvProblem(std::span<const std::string> labels);

    /// Whether `measurement` channels (0: every captured channel) fit `capture` captured ones.
    static std::optional<std::string> measurementProblem(std::int64_t measurement, std::int64_t capture);
};

} // namespace kirvo
