#pragma once

// What the application's audio input asks of the machine's sound stack: the capturable PCMs and
// the sound server's outputs. The rules that turn these answers into device lists live above it
// (NativeInput), so a fake can stand in for the machine.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kirvo {

/// One PCM the sound library names.
struct PcmHint {
    std::string name;        ///< what opens the PCM
    std::string description; ///< possibly several lines; empty when absent
    std::string ioid;        ///< "Input" or "Output" for a one-way PCM; empty when it goes both ways
    bool operator==(const PcmHint&) const = default;
};

/// What a capture on one PCM may be configured to.
struct CaptureFormats {
    std::int64_t minChannels = 0;
    std::int64_t maxChannels = 0;
    bool allowsStereo = false;        ///< 2 channels are allowed
    bool allowsPreferredRate = false; ///< 48,000 Hz is allowed
    double nearestRateHz = 0;         ///< the allowed rate nearest to 48,000 Hz
};

/// One output (sink) of the sound server.
struct SoundServerSink {
    std::uint32_t index = 0;
    std::string name;        ///< stable name
    std::string description; ///< the name people read
    std::int64_t channels = 0;
    double rateHz = 0;
};

/// The sound server's answer: its outputs in its order and the name of the default one.
struct SoundServerView {
    std::string defaultSinkName; ///< empty when the server has no default output
    std::vector<SoundServerSink> sinks;
};

class AudioSystem {
public:
    static constexpr std::int64_t kPreferredChannels = 2;
    static constexpr double kPreferredRateHz = 48000.0;
    /// The longest a sound-server query waits for an answer.
    static constexpr int kServerTimeoutMs = 500;
    /// The longest each step of starting the system-output tap (connect, find the sink, connect
    /// the record stream) waits for the server: the user asked for this start, so a server slow to
    /// answer for a moment must not fail it.
    static constexpr int kTapStartTimeoutMs = 2000;

    virtual ~AudioSystem() = default;

    /// Every PCM the library names, in its order; empty when it cannot list them.
    virtual std::vector<PcmHint> pcmHints() = 0;

    /// Opens the PCM for capture without blocking and reads what it allows, then closes it;
    /// nothing when it cannot be opened or described.
    virtual std::optional<CaptureFormats> probeCapture(const std::string& name) = 0;

    /// Asks the running sound server for its outputs; nothing when no server answers within
    /// kServerTimeoutMs. Never starts a server.
    virtual std::optional<SoundServerView> soundServer() = 0;
};

} // namespace kirvo
