/*
 * Turns one line of text into a meter frame and back. Decoding bounds the line, reads it through
 * the shared field list and hands out a frame only when its own check holds, so a caller gets a
 * complete valid frame or nothing. That check also covers the transport, if there is one, and each
 * channel. Encoding writes through the same list but does not check, so a frame built by hand
 * should be validated first.
 */
#include "model/frame/ExternalOverlayFrame.h"

#include "wire-rules/FrameRules.h"
#include "model/json/JsonFieldReader.h"
#include "model/json/JsonFieldWriter.h"
#include "model/rules/DecimalText.h"

#include <algorithm>
#include <cmath>

namespace kirvo::overlay {

namespace {

// Absence is accepted. NaN is refused, because comparing it with 0.0 gives false.
bool absentOrNonNegative(const std::optional<double>& v) noexcept {
    return !v || *v >= 0.0;
}

// The one field list of each record, read by JsonFieldReader and written by JsonFieldWriter.

template <class IO, class C>
void channelFields(IO& io, C& c) {
    io.text("label", c.label);
    io.optionalNumber("peak", c.peak);
    io.optionalNumber("tp", c.tp);
    io.optionalNumber("rms", c.rms);
    io.optionalNumber("peakMax", c.peakMax);
    io.optionalNumber("tpMax", c.tpMax);
}

template <class IO, class T>
void transportFields(IO& io, T& t) {
    io.text("hostSample", t.hostSample);
    io.integer("frames", t.frames);
    io.boolean("playing", t.playing);
    io.integer("frameRateBase", t.frameRateBase);
    io.boolean("frameRatePulldown", t.frameRatePulldown);
    io.boolean("frameRateDrop", t.frameRateDrop);
    io.number("editOriginSeconds", t.editOriginSeconds);
    io.boolean("hasSessionTimecode", t.hasSessionTimecode);
}

template <class IO, class F>
void frameFields(IO& io, F& f) {
    io.integer("version", f.version);
    io.text("epoch", f.epoch);
    io.text("sequence", f.sequence);
    io.text("samples", f.samples);
    io.text("since", f.since);
    io.optionalText("captureEnd", f.captureEnd);
    io.integer("layoutVersion", f.layoutVersion);
    io.number("sampleRate", f.sampleRate);
    io.number("seconds", f.seconds);
    io.boolean("running", f.running);
    // These values are optional so that a missing one can be told apart from a real 0.
    io.optionalNumber("m", f.m);
    io.optionalNumber("s", f.s);
    io.optionalNumber("i", f.i);
    io.optionalNumber("mMax", f.mMax);
    io.optionalNumber("sMax", f.sMax);
    io.optionalNumber("lra", f.lra);
    io.optionalNumber("tpMaxDb", f.tpMaxDb);
    io.optionalNumber("corr", f.corr);
    // One optional object: a frame without transport is valid, while a transport that is present
    // must pass its own rules.
    io.optionalObject("transport", f.transport, [](auto& inner, auto& t) { transportFields(inner, t); });
    io.objectArray("channels", f.channels, [](auto& inner, auto& c) { channelFields(inner, c); });
}

} // namespace

std::optional<ExternalOverlayFrame> ExternalOverlayFrame::decode(std::string_view line) {
    // Both bounds are tested before the JSON reader sees the line.
    if (line.empty() || line.size() > maximumBytes) return std::nullopt;
    auto frame = readRecord<ExternalOverlayFrame>(line, [](auto& io, auto& f) { frameFields(io, f); });
    // The order matters: valid() may be called only once a frame has been read.
    if (!frame || !frame->valid()) return std::nullopt;
    return frame;
}

std::string ExternalOverlayFrame::encode() const {
    return writeRecord(*this, [](auto& io, auto& f) { frameFields(io, f); });
}

bool ExternalOverlayFrame::valid() const noexcept {
    // The decimal helpers are used as yes or no: the test is whether a value came back, not what
    // it is, so samples of "0" pass. Each && stops at the first failure, which is why the optional
    // transport and captureEnd are dereferenced only after their presence is known. An empty
    // channel list is refused, so an accepted frame has at least one channel.
    return isSupportedVersion(version) && layoutVersion > 0 && isValidEpoch(epoch) && isValidSerial(sequence) &&
           nonNegativeDecimal(samples) && nonNegativeDecimal(since) && isValidFrameSampleRate(sampleRate) &&
           std::isfinite(seconds) && seconds >= 0.0 && !channels.empty() && channels.size() <= maximumChannels &&
           (!transport || transport->valid()) &&
           std::all_of(channels.begin(), channels.end(), [](const Channel& c) { return c.valid(); }) &&
           (!captureEnd || nonNegativeDecimal(*captureEnd));
}

std::uint64_t ExternalOverlayFrame::publicationEpoch() const noexcept {
    return publicationValue(epoch);
}

std::uint64_t ExternalOverlayFrame::publicationSequence() const noexcept {
    return publicationValue(sequence);
}

bool ExternalOverlayFrame::Channel::valid() const noexcept {
    // Only the label is required; a channel with no levels at all is valid.
    return isValidChannelLabel(label) && absentOrNonNegative(peak) && absentOrNonNegative(tp) &&
           absentOrNonNegative(rms);
}

bool ExternalOverlayFrame::Transport::valid() const noexcept {
    // The position is signed, so a text such as "-48000" parses. It has to be parsed first,
    // because the span check needs both the start and the length.
    const auto start = signedDecimal(hostSample);
    return start && isValidTransportSpan(*start, frames) && std::isfinite(editOriginSeconds) &&
           isValidFrameRate(frameRateBase, frameRatePulldown, frameRateDrop, hasSessionTimecode);
}

} // namespace kirvo::overlay
