/*
 * Writes timer events as JSON objects, member by member, through a JsonWriter on the caller's
 * string. Three of the four public writers share identityMembers, so the programme identity has
 * the same keys and text form in those events. Values that may be missing are written as null, so
 * their keys stay present and an object keeps its shape. No state is kept between calls.
 */
#include "logic/editor/TimerPayloads.h"

#include "json/JsonWriter.h"
#include "json/SnapshotToJson.h"

#include <cmath>

namespace kirvo::editor {
namespace {

constexpr int kPlainRmsDigits = 10; // as the meter JSON writes its scalars

// Writes the commas between its three members but none around them, and no braces; the caller
// supplies those.
void identityMembers(JsonWriter& w, const plugin::ProgrammeArchiveIdentity& identity) {
    w.key("sourceId").string(identity.sourceId).raw(",");
    w.key("archiveEpoch").string(std::to_string(identity.archiveEpoch)).raw(",");
    w.key("liveGeneration").string(std::to_string(identity.liveGeneration));
}

// The value when `present`, else null; `digits` 0 writes the shortest round-trip form.
void numberOrNull(JsonWriter& w, bool present, double value, int digits = 0) {
    if (!present)
        w.null();
    else if (digits > 0)
        w.number(value, digits);
    else
        w.number(value);
}

} // namespace

void transportSyncJson(RerovevTransportSync::Mode mode, bool held, std::string& out) {
    out.clear();
    JsonWriter(out)
        .raw("{")
        .key("mode")
        .string(RerovevTransportSync::text(mode))
        .raw(",")
        .key("held")
        .boolean(held)
        .raw("}");
}

void programmeSourceJson(const plugin::ProgrammeArchiveIdentity& identity, std::string& out) {
    out.clear();
    JsonWriter w(out);
    w.raw("{");
    identityMembers(w, identity);
    w.raw("}");
}

void programmeTransportJson(const plugin::MeterTransportStep& step, const plugin::ProgrammeArchiveIdentity& identity,
                            std::string& out) {
    out.clear();
    const auto& s = step.step;
    JsonWriter w(out);
    w.raw("{").key("captureBegin").string(std::to_string(s.captureBegin));
    w.raw(",").key("frames").integer(s.frames);
    // The key is written in both cases; without a host sample its value is null, not 0, which
    // would read as a real position.
    w.raw(",").key("hostSample");
    if (s.hasHostSample)
        w.string(std::to_string(s.hostSampleBegin));
    else
        w.null();
    w.raw(",").key("playing").boolean(s.playing);
    w.raw(",").key("frameRateBase").integer(s.frameRateBase);
    w.raw(",").key("frameRatePulldown").boolean(s.frameRatePulldown);
    w.raw(",").key("frameRateDrop").boolean(s.frameRateDrop);
    w.raw(",").key("editOriginSeconds");
    numberOrNull(w, s.hasEditOrigin, s.editOriginSeconds);
    w.raw(",").key("hasSessionTimecode").boolean(s.timecodeValid);
    w.raw(",").key("boundary").integer(s.continuity);
    w.raw(",").key("hasClockObservation").boolean(step.present);
    w.raw(",").key("clockEpoch").string(std::to_string(step.coreSequence));
    // Seconds flagged as present but infinite or NaN count as unavailable, so
    // clockSecondsAvailable and clockSeconds agree.
    const bool seconds = step.hasHostSeconds && std::isfinite(step.hostSeconds);
    w.raw(",").key("clockSecondsAvailable").boolean(seconds);
    w.raw(",").key("clockSeconds");
    numberOrNull(w, seconds, step.hostSeconds);
    w.raw(",");
    identityMembers(w, identity);
    w.raw("}");
}

void capturePlainRmsJson(const plugin::PlainRmsReading& reading, const plugin::ProgrammeArchiveIdentity& identity,
                         std::string& out) {
    out.clear();
    // NaN and infinities fail here, and so does a value equal to the threshold, because the
    // comparison is strict.
    const bool valid = reading.valid && std::isfinite(reading.db) && reading.db > kPlainRmsPresentAboveDb;
    JsonWriter w(out);
    w.raw("{").key("kind").string("capture-plain-rms").raw(",");
    identityMembers(w, identity);
    w.raw(",").key("clockEpoch").string(std::to_string(reading.sourceSequence));
    w.raw(",").key("sourceCaptureEnd").string(std::to_string(reading.sourceCaptureEnd));
    // The member "recorded" repeats the reading's own flag, while "valid" adds the range test: a
    // recorded reading of minus infinity gives recorded true, valid false and db null.
    w.raw(",").key("recorded").boolean(reading.valid);
    w.raw(",").key("valid").boolean(valid);
    w.raw(",").key("db");
    numberOrNull(w, valid, reading.db, kPlainRmsDigits);
    w.raw("}");
}

} // namespace kirvo::editor
