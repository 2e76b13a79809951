#pragma once
// The timing that the timed PCM reads ("E", and "F" with "T") put after the byte count of their
// "DATA" line: transport runs, the host position at the window's end, the timecode description,
// optionally the transport state of the last frame, and optionally the clock token.

#include <cstdint>
#include <string>

#include "wire/AnalysisSnapshot.h"
#include "wire/RerovevTransportSync.h"

namespace kirvo {

struct RoomState;

/** The timing of one read reply, gathered under the service mutex. */
struct PCMTiming {
    RerovevTransportSync::Mode mode = RerovevTransportSync::Mode::Pause;
    bool hostKnown = false;
    std::int64_t hostSampleEnd = 0; ///< host timeline sample at the window's end
    /// "base:pulldown:drop:origin" (origin "%.17g" or "-"), empty when none.
    std::string timecode;
    /// "1:generation:epoch:localStart:localEnd:originSample:seconds:playing", "U" when unknown.
    std::string clock = "U";
};

/** Gathers the timing of a window read for `id` (locked). `group`: a group read; `direct`: a
    delayed read, whose timing comes only from the window's own runs and host mapping. Source reads
    without delay take the source's last upload: its relay record's host position, its timecode
    text and its clock anchor when that anchor ends exactly at the window's end. */
PCMTiming readPCMTiming(const RoomState& state, const std::string& id, const AnalysisSnapshot& window, bool group,
                        bool direct);

/** The suffix items without the clock token, each led by a TAB: transport runs ("-" in a
    continuous room or without any known state), host position or "-", timecode or "-", and with
    `withState` one letter "P", "S" or "U" for the last frame's transport state. */
std::string pcmTimingSuffix(const AnalysisSnapshot& window, const PCMTiming& timing, bool withState);

/** The clock token of a clock reading over [localStart, localEnd) of a window. */
std::string clockToken(std::uint32_t generation, std::uint32_t continuityEpoch, const AnalysisClockRun& run);

/** The timecode text of a timecode run ("" when its base rate is 0). */
std::string timecodeText(const AnalysisTimecodeRun& run);

} // namespace kirvo
