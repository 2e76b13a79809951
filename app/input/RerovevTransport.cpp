/*
 * Turns one received PCM window into a transport report and writes that report as a JSON object.
 * of() copies what the window carried and leaves the rest unset; json() then settles whether an
 * unset value appears as null or its key is left out. Neither keeps state between calls.
 */
#include "input/RerovevTransport.h"

#include "json/JsonWriter.h"

namespace kirvo {

RerovevTransport RerovevTransport::of(const RerovevRoomClient::PCM& pcm) {
    RerovevTransport report;
    if (pcm.transportPlaying) {
        report.playing = pcm.transportPlaying;
    } else if (!pcm.transport.empty()) {
        // Only the last entry counts. A value that is neither constant leaves playing unset, so
        // json() writes null.
        const std::uint8_t last = pcm.transport.back();
        if (last == RerovevRoomClient::transportPlaying) report.playing = true;
        if (last == RerovevRoomClient::transportStopped) report.playing = false;
    }
    if (pcm.hostSampleEnd) report.hostSample = std::to_string(*pcm.hostSampleEnd);
    if (pcm.timecode)
        report.timecode = TimecodeKeys{pcm.timecode->frameRateBase, pcm.timecode->pulldown, pcm.timecode->drop,
                                       pcm.timecode->editOriginSeconds};
    report.hasDirectClock = pcm.hasDirectClock;
    // A window flagged as having a direct clock but without the data keeps the flag alone, which
    // json() writes as a null "directClock".
    if (pcm.hasDirectClock && pcm.directClock) report.directClock = pcm.directClock->payload();
    return report;
}

std::string RerovevTransport::json() const {
    std::string out;
    JsonWriter w(out);
    // "playing" and "hostSample" are written in every report, so each later part can start with a
    // comma.
    w.raw("{").key("playing");
    playing ? w.boolean(*playing) : w.null();
    w.raw(",").key("hostSample");
    hostSample ? w.string(*hostSample) : w.null();
    if (timecode) {
        w.raw(",").key("frameRateBase").integer(timecode->frameRateBase);
        w.raw(",").key("frameRatePulldown").boolean(timecode->frameRatePulldown);
        w.raw(",").key("frameRateDrop").boolean(timecode->frameRateDrop);
        w.raw(",").key("editOriginSeconds");
        timecode->editOriginSeconds ? w.number(*timecode->editOriginSeconds) : w.null();
    }
    if (hasDirectClock) {
        w.raw(",").key("directClock");
        if (directClock) {
            const auto& c = *directClock;
            w.raw("{").key("version").integer(c.version);
            w.raw(",").key("generation").unsignedInteger(c.generation);
            w.raw(",").key("epoch").unsignedInteger(c.epoch);
            w.raw(",").key("localStart").integer(c.localStart);
            w.raw(",").key("localEnd").integer(c.localEnd);
            w.raw(",").key("originSample").string(c.originSample);
            w.raw(",").key("seconds").number(c.seconds);
            w.raw(",").key("playing").boolean(c.playing);
            w.raw("}");
        } else {
            w.null();
        }
    }
    w.raw("}");
    return out;
}

} // namespace kirvo
