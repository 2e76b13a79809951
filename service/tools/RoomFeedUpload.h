#pragma once
// What a room publisher tool sends: its registration line, and each analysis packet as one upload
// ("B" header line, packet bytes, then any clock-run bytes). Shared by kirvo-room-feed and the load
// bench so both speak exactly the same uploads.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wire/AnalysisSnapshot.h"

namespace kirvo::tools {

/** The optional timing a publisher attaches to every upload. */
struct FeedTiming {
    bool transport = false; ///< per-frame playing transport runs
    std::string timecode;   ///< "base:pulldown:drop:origin" without the host part; empty for none
    bool host =
        false; ///< host positions: the packet's start sample (plus `hostOffset`), window mapped onto the host timeline
    bool clock = false; ///< one playing clock run per packet
    /// Host position minus sample position, in samples; a locate of the host's playhead changes it.
    std::int64_t hostOffset = 0;
};

/** "L,R,C,LFE,Ls,Rs,Lb,Rb" for the first eight channels, then "Ch9", "Ch10", … */
std::string feedLabels(int channels);

/** The "R" line (with its newline) registering `id` with `channels` channels at `rate` Hz. */
std::string feedRegistration(const std::string& id, const std::string& role, const std::string& stem,
                             const std::string& room, double rate, int channels);
/** A registration line (with its newline): `word` "R" for the first, "U" for a changed one, with
    `labels` joined by ",". */
std::string feedRegistration(std::string_view word, const std::string& id, const std::string& role,
                             const std::string& stem, const std::string& room, double rate, const std::string& labels);

/** The labels of a "," joined text, in order. */
std::vector<std::string> feedLabelList(const std::string& labels);

/** A ready snapshot of `channels` channels at `rate` Hz (labels, availability); no samples yet. */
AnalysisSnapshot feedSnapshot(double rate, int channels);

/** Fills `s.samples` with a sine of peak `levelDbfs` at `freqHz` on every channel for the frames
    [s.sampleStart, s.sampleEnd), phase zero at sample `origin`; channel-major. */
void feedTone(AnalysisSnapshot& s, double levelDbfs, double freqHz, std::int64_t origin);

/** One whole upload of `s` with `timing`, ready to send. */
std::string feedUpload(const FeedTiming& timing, const AnalysisSnapshot& s);

} // namespace kirvo::tools
