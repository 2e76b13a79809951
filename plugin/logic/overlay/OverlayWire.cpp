/*
 * Turns one frame into a line of JSON text, or into an empty text when a rule fails. encode first
 * asks sendable, then writes the members in order, and last checks the finished length. The
 * transport step has its own test, so a step that fails costs only its member and not the line.
 * Small writers fix how a value appears: 64-bit counts as quoted decimals, levels as a number or
 * null.
 */
#include "logic/overlay/OverlayWire.h"

#include "json/JsonWriter.h"
#include "wire-rules/FrameRules.h"
#include "wire-rules/OverlayLimits.h"

#include <algorithm>
#include <cmath>

namespace kirvo::overlayWire {

namespace {

// Also bounds the loop in encode: with channelCount at most kMaxChannels and equal to the label
// count, channels[c] and labels[c] stay in range.
bool sendable(const ExternalOverlayFrame& f, double sampleRate, const std::vector<std::string>& labels) {
    if (f.channelCount < 1 || f.channelCount > ExternalOverlayFrame::kMaxChannels || f.channelCount != labels.size())
        return false;
    if (!std::all_of(labels.begin(), labels.end(),
                     [](const std::string& l) { return overlay::isValidChannelLabel(l); }))
        return false;
    // An odd epoch means an armed feed, and sequence 0 a frame never published; captureEnd may be
    // -1, the mark for not known.
    return std::isfinite(sampleRate) && overlay::isValidFrameSampleRate(sampleRate) && f.layoutVersion >= 1 &&
           (f.epoch & 1) != 0 && f.sequence != 0 && f.samples >= 0 && f.since >= 0 && f.captureEnd >= -1 &&
           std::isfinite(f.seconds) && f.seconds >= 0.0;
}

// The reader's transport rules: a step that fails them stays off the line.
bool transportSendable(const plugin::MeterTransportStep& t) {
    const auto& s = t.step;
    return overlay::isValidTransportSpan(s.hostSampleBegin, s.frames) && std::isfinite(s.editOriginSeconds) &&
           overlay::isValidFrameRate(s.frameRateBase, s.frameRatePulldown, s.frameRateDrop, s.timecodeValid);
}

// The quotes keep the value exact for a reader whose JSON numbers are doubles, which cannot hold
// every whole number above 2^53.
void decimal(JsonWriter& w, std::string_view name, std::uint64_t v) {
    w.key(name).raw("\"").unsignedInteger(v).raw("\"");
}

void signedDecimal(JsonWriter& w, std::string_view name, std::int64_t v) {
    w.key(name).raw("\"").integer(v).raw("\"");
}

void reading(JsonWriter& w, std::string_view name, double v) {
    w.raw(",").key(name).number(v);
}

// A level the reader requires to be absent or >= 0.
void level(JsonWriter& w, std::string_view name, double v) {
    w.raw(",").key(name);
    // Minus infinity, the frame's default, fails here and is written as null, as are NaN and
    // negative values.
    if (JsonWriter::isFinite(v) && v >= 0.0)
        w.number(v);
    else
        w.null();
}

} // namespace

std::string encode(const ExternalOverlayFrame& f, double sampleRate, const std::vector<std::string>& labels) {
    if (!sendable(f, sampleRate, labels)) return {};
    std::string out;
    out.reserve(1024 + 160 * f.channelCount);
    JsonWriter w(out);
    w.raw("{").key("version").integer(1).raw(",");
    decimal(w, "epoch", f.epoch);
    w.raw(",");
    decimal(w, "sequence", f.sequence);
    w.raw(",");
    signedDecimal(w, "samples", f.samples);
    w.raw(",");
    signedDecimal(w, "since", f.since);
    // An unknown end is told by leaving the member out; -1 itself is not written.
    if (f.captureEnd != -1) {
        w.raw(",");
        signedDecimal(w, "captureEnd", f.captureEnd);
    }
    w.raw(",").key("layoutVersion").integer(f.layoutVersion);
    w.raw(",").key("sampleRate").number(sampleRate);
    w.raw(",").key("seconds").number(f.seconds);
    w.raw(",").key("running").boolean(f.running);
    reading(w, "m", f.m);
    reading(w, "s", f.s);
    reading(w, "i", f.i);
    reading(w, "mMax", f.mMax);
    reading(w, "sMax", f.sMax);
    reading(w, "lra", f.lra);
    reading(w, "tpMaxDb", f.tpMaxDb);
    reading(w, "corr", f.corr);
    // hasTransport keeps out the all-zero step that publish leaves when a block has neither
    // timecode nor host sample; the second test applies the reader's rules.
    if (f.hasTransport() && transportSendable(f.transport)) {
        const auto& s = f.transport.step;
        w.raw(",").key("transport").raw("{");
        signedDecimal(w, "hostSample", s.hostSampleBegin);
        w.raw(",").key("frames").integer(s.frames);
        w.raw(",").key("playing").boolean(s.playing);
        w.raw(",").key("frameRateBase").integer(s.frameRateBase);
        w.raw(",").key("frameRatePulldown").boolean(s.frameRatePulldown);
        w.raw(",").key("frameRateDrop").boolean(s.frameRateDrop);
        w.raw(",").key("editOriginSeconds").number(s.editOriginSeconds);
        w.raw(",").key("hasSessionTimecode").boolean(s.timecodeValid);
        w.raw("}");
    }
    w.raw(",").key("channels").raw("[");
    for (std::size_t c = 0; c < f.channelCount; ++c) {
        const auto& ch = f.channels[c];
        // The comma goes before each object but the first, so the list never ends in one.
        w.raw(c == 0 ? "{" : ",{").key("label").string(labels[c]);
        level(w, "peak", ch.peak);
        level(w, "tp", ch.tp);
        level(w, "rms", ch.rms);
        reading(w, "peakMax", ch.peakMax);
        reading(w, "tpMax", ch.tpMax);
        w.raw("}");
    }
    w.raw("]}");
    // The length is known only now, since labels and digits vary. The newline added by the pipe is
    // not counted, just as in enqueue's own test.
    if (out.size() > overlay::kMaximumLineBytes) return {};
    return out;
}

} // namespace kirvo::overlayWire
