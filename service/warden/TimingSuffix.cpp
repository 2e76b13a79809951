/*
 * Gathers the timing of one window read and writes it as text. readPCMTiming picks its sources by
 * the kind of read: group and delayed reads use the runs inside the window, plain source reads the
 * records of the last upload. It reads the shared state and therefore needs `authorityMutex` held;
 * pcmTimingSuffix then works only from the window and the gathered result. The clock token is
 * gathered too, but the suffix leaves it out, so a caller that wants it must add `timing.clock`
 * itself.
 */
#include "warden/TimingSuffix.h"

#include "room/RerovevSharedPCM.h"
#include "warden/RoomState.h"
#include "warden/WireText.h"
#include "wire/RerovevTransportRuns.h"

namespace kirvo {
namespace {

std::string signedText(std::int64_t value) {
    return std::to_string(value);
}

/** The last run that ends exactly at `end` and starts before it. */
template <typename Run>
const Run* runEndingAt(const std::vector<Run>& runs, std::int64_t end) {
    // Searching from the back finds the later of two runs with the same end. With an end of 480, a
    // run from 240 to 480 matches and an empty one from 480 to 480 does not. The pointer refers
    // into `runs` and lives no longer than that vector's elements.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        if (it->localEnd == end && it->localStart < end) return &*it;
    return nullptr;
}

void timingFromWindowRuns(const AnalysisSnapshot& window, PCMTiming& timing) {
    timing.timecode.clear();
    // Without a matching run the clock keeps its earlier value, which is "U" for a fresh
    // PCMTiming.
    if (const auto* run = runEndingAt(window.clockRuns, window.sampleEnd))
        timing.clock = clockToken(window.generation, window.continuityEpoch, *run);
    if (const auto* run = runEndingAt(window.timecodeRuns, window.sampleEnd))
        if ((run->frameRateWord & kTimecodeBaseRateMask) != 0) timing.timecode = timecodeText(*run);
}
} // namespace

std::string clockToken(std::uint32_t generation, std::uint32_t continuityEpoch, const AnalysisClockRun& run) {
    return "1:" + decimalText(generation) + ":" + decimalText(continuityEpoch) + ":" + signedText(run.localStart) +
           ":" + signedText(run.localEnd) + ":" + signedText(run.originSample) + ":" + exactNumber(run.seconds) + ":" +
           (run.playing ? "1" : "0");
}

// A base of 30 with only the drop bit set gives "30:0:1:-".
std::string timecodeText(const AnalysisTimecodeRun& run) {
    const std::uint32_t base = run.frameRateWord & kTimecodeBaseRateMask;
    if (base == 0) return {};
    const bool originKnown = (run.frameRateWord & kTimecodeOriginKnownBit) != 0;
    return decimalText(base) + ((run.frameRateWord & kTimecodePulldownBit) ? ":1" : ":0") +
           ((run.frameRateWord & kTimecodeDropFrameBit) ? ":1:" : ":0:") +
           (originKnown ? exactNumber(run.editOriginSeconds) : std::string("-"));
}

PCMTiming readPCMTiming(const RoomState& state, const std::string& id, const AnalysisSnapshot& window, bool group,
                        bool direct) {
    PCMTiming timing;
    timing.mode = state.syncMode(RerovevSharedPCM::selectedRoom(state.authority, id));
    if (group) {
        if (window.hostMapped) {
            timing.hostKnown = true;
            timing.hostSampleEnd = window.hostEnd;
        } else if (!direct) {
            // A group read through its one member with a known host position takes that position.
            const auto& groups = state.authority.groups();
            int known = 0;
            std::int64_t host = 0;
            for (const auto& g : groups) {
                if (g.id != id || g.onlineIds.empty()) continue;
                for (const auto& member : g.onlineIds) {
                    const auto tc = state.sourceTimecode.find(member);
                    if (tc != state.sourceTimecode.end() && tc->second.hostKnown) {
                        ++known;
                        host = tc->second.hostSample;
                    }
                }
                break;
            }
            // With two or more known members `host` is merely the last one seen, so the position
            // stays unknown.
            if (known == 1) {
                timing.hostKnown = true;
                timing.hostSampleEnd = host;
            }
        }
        timingFromWindowRuns(window, timing);
        return timing;
    }
    if (direct) {
        if (window.hostMapped) {
            timing.hostKnown = true;
            timing.hostSampleEnd = window.hostEnd;
        }
        timingFromWindowRuns(window, timing);
        return timing;
    }
    if (const auto* record = state.sharedPCM.record(id); record != nullptr && record->hostKnown) {
        timing.hostKnown = true;
        timing.hostSampleEnd = record->hostEnd;
    }
    const auto tc = state.sourceTimecode.find(id);
    if (tc != state.sourceTimecode.end()) {
        timing.timecode = tc->second.text;
        const auto& anchor = tc->second.clockAnchor;
        // The anchor describes an upload, so it fits only a window of the same generation that
        // ends at the same sample; otherwise the clock stays "U".
        if (anchor && anchor->generation == window.generation && anchor->localEnd == window.sampleEnd)
            timing.clock = clockToken(window.generation, window.continuityEpoch,
                                      AnalysisClockRun{anchor->localStart, anchor->localEnd, anchor->originSample,
                                                       anchor->seconds, anchor->playing});
        // Fallback for when the relay record gave no host position; the record wins when both have
        // one.
        if (!timing.hostKnown && tc->second.hostKnown) {
            timing.hostKnown = true;
            timing.hostSampleEnd = tc->second.hostSample;
        }
    }
    return timing;
}

std::string pcmTimingSuffix(const AnalysisSnapshot& window, const PCMTiming& timing, bool withState) {
    std::string runs;
    // A continuous room gets "-" here even when the window holds transport states; the state
    // letter below is still taken from them.
    if (timing.mode != RerovevTransportSync::Mode::Continuous)
        runs = RerovevTransportRuns::encode(window.transport, window.actualFrames);
    std::string out = "\t" + (runs.empty() ? std::string("-") : runs);
    out += "\t" + (timing.hostKnown ? signedText(timing.hostSampleEnd) : std::string("-"));
    out += "\t" + (timing.timecode.empty() ? std::string("-") : timing.timecode);
    if (withState) {
        // No transport states at all, or a last one that is neither playing nor stopped, gives
        // 'U'.
        char letter = 'U';
        if (!window.transport.empty()) {
            const std::uint8_t last = window.transport.back();
            letter = last == kTransportPlaying ? 'P' : last == kTransportStopped ? 'S' : 'U';
        }
        out += "\t";
        out.push_back(letter);
    }
    return out;
}

} // namespace kirvo
