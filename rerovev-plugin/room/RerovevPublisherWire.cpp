/*
 * Turns a source's audio windows into what goes out on a socket: a tab-separated registration
 * line, and uploads made of a header line, an encoded packet and optional clock records. A window
 * is cut by slice; sendPacket hands the piece to buildUpload, which asks timecodeText and
 * clockRecords for the optional parts, then writes the bytes and waits for the reply. The
 * functions keep no state between calls. A field's meaning hangs on its position in the line,
 * hence the checks on text and the "-" placeholders.
 */
#include "room/RerovevPublisherWire.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "limits/CoreLimits.h"
#include "room/RerovevAuthoritySocket.h"
#include "wire/AnalysisWire.h"
#include "wire/RerovevClockRuns.h"
#include "wire/RerovevTransportRuns.h"

namespace kirvo::rerovevPublisherWire {
namespace {

// Tabs separate the fields of a line and a newline ends it, so a value holding one would shift
// everything after it.
bool hasLineBreakOrTab(const std::string& text) {
    return text.find_first_of("\t\n\r") != std::string::npos;
}

// "%.17g" without the C library's locale.
std::string seventeenDigits(double value) {
    char buffer[32];
    // Seventeen significant digits let any finite double be read back exactly; the longest such
    // text has 24 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

// The rate word and origin of the packet's own timecode runs: they must cover the packet without a
// gap and agree throughout, else there is no rate word.
void timecodeOfRuns(const AnalysisSnapshot& p, std::uint32_t& rateWord, double& origin) {
    // The end of the stretch accounted for so far, so runs must come in order of start. For a
    // packet of 1000..2000, runs 900..1500 and 1500..2100 move it to 1500 and then 2100, which
    // passes; a second run starting at 1600 leaves a gap and clears the rate word.
    std::int64_t covered = p.sampleStart;
    bool first = true;
    for (const AnalysisTimecodeRun& run : p.timecodeRuns) {
        if (run.localEnd <= p.sampleStart || run.localStart >= p.sampleEnd) continue;
        // On the first overlapping run rateWord and origin still hold the caller's fallback
        // values, which must not be compared.
        const bool same = first || (run.frameRateWord == rateWord && run.editOriginSeconds == origin);
        if (run.localStart > covered || !same) {
            rateWord = 0;
            return;
        }
        rateWord = run.frameRateWord;
        origin = run.editOriginSeconds;
        first = false;
        covered = std::max(covered, run.localEnd);
    }
    if (first || covered < p.sampleEnd) rateWord = 0;
}

std::string timecodeText(const AnalysisSnapshot& p, const UploadFields& f) {
    std::uint32_t rateWord = f.rateWord;
    double origin = f.editOrigin;
    // A packet's own runs decide alone: if they fail the cover test, the rate word in f is not
    // used instead.
    if (!p.timecodeRuns.empty()) timecodeOfRuns(p, rateWord, origin);
    const std::string lastHost = p.lastHostKnown ? std::to_string(p.lastHostSample) : "-";
    if ((rateWord & kTimecodeBaseRateMask) != 0) {
        return std::to_string(rateWord & kTimecodeBaseRateMask) + ":" +
               std::to_string((rateWord & kTimecodePulldownBit) != 0 ? 1 : 0) + ":" +
               std::to_string((rateWord & kTimecodeDropFrameBit) != 0 ? 1 : 0) + ":" +
               ((rateWord & kTimecodeOriginKnownBit) != 0 ? seventeenDigits(origin) : "-") + ":" + lastHost;
    }
    if (f.position && p.lastHostKnown) return "0:0:0:-:" + lastHost;
    return "-";
}

// The packet's clock runs clipped to it, as 33-byte records; false when they are inconsistent.
bool clockRecords(const AnalysisSnapshot& p, std::string& out) {
    if (p.actualFrames < 1 || p.actualFrames > kMaxPacketFrames || p.sampleStart < 0 ||
        p.sampleEnd - p.sampleStart != p.actualFrames)
        return false;
    std::vector<AnalysisClockRun> clipped;
    std::int64_t previousEnd = p.sampleStart;
    for (const AnalysisClockRun& run : p.clockRuns) {
        if (run.localEnd <= p.sampleStart || run.localStart >= p.sampleEnd) continue;
        AnalysisClockRun c = run;
        c.localStart = std::max(run.localStart, p.sampleStart);
        c.localEnd = std::min(run.localEnd, p.sampleEnd);
        // Checked after clipping: records must be in order, not overlap, and start no earlier than
        // their originSample. Gaps are allowed, and clipping leaves originSample and seconds as
        // they were.
        if (c.localStart < previousEnd || c.localEnd <= c.localStart || c.originSample < 0 ||
            c.originSample > c.localStart || !std::isfinite(c.seconds) ||
            clipped.size() >= RerovevClockRuns::kMaxRecords)
            return false;
        previousEnd = c.localEnd;
        clipped.push_back(c);
    }
    out.assign(clipped.size() * RerovevClockRuns::kRecordBytes, '\0');
    return clipped.empty() ||
           RerovevClockRuns::encode(clipped, reinterpret_cast<std::uint8_t*>(out.data()), out.size()) == out.size();
}

} // namespace

std::string rateText(double rate) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, rate, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

double registeredRate(double rate) {
    const std::string text = rateText(rate);
    double value = rate;
    // For 44100.1234567 the text is 44100.123457 and that is the value returned; if parsing fails,
    // value keeps the rate passed in.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string registration(const RerovevBroker::Source& source, const std::string& word) {
    if (!limits::isSupportedSampleRate(source.sampleRate) || source.labels.empty() ||
        source.labels.size() > kMaxRegisteredLabels || hasLineBreakOrTab(source.stemName) ||
        hasLineBreakOrTab(source.roomId))
        return {};
    std::string labels;
    for (const std::string& label : source.labels) {
        if (hasLineBreakOrTab(label) || label.find(',') != std::string::npos) return {};
        if (!labels.empty()) labels += ',';
        labels += label;
    }
    return word + "\t" + source.id + "\t" + (source.preferredRole == RerovevBroker::Role::Master ? "M" : "S") + "\t" +
           source.stemName + "\t" + source.roomId + "\t" + rateText(source.sampleRate) + "\t" + labels + "\t" +
           (source.active ? "1" : "0");
}

void copyFrames(const AnalysisSnapshot& window, int offset, int frames, AnalysisSnapshot& out) {
    const auto from = static_cast<std::size_t>(offset);
    const auto count = static_cast<std::size_t>(frames);
    const auto stride = static_cast<std::size_t>(window.actualFrames);
    // Samples lie channel after channel, each actualFrames long: with 1000 frames per channel,
    // offset 100 and 50 frames, channel 1 is read from 1100 and written from 50. The caller must
    // keep offset + frames within actualFrames. Both vectors are filled before out is touched,
    // which is what lets out be the window.
    std::vector<float> samples(static_cast<std::size_t>(window.channels) * count);
    for (std::size_t c = 0; c < static_cast<std::size_t>(window.channels); ++c)
        std::copy_n(window.samples.begin() + static_cast<std::ptrdiff_t>(c * stride + from), count,
                    samples.begin() + static_cast<std::ptrdiff_t>(c * count));
    std::vector<std::uint8_t> transport;
    if (window.transport.size() == stride)
        transport.assign(window.transport.begin() + static_cast<std::ptrdiff_t>(from),
                         window.transport.begin() + static_cast<std::ptrdiff_t>(from + count));
    out.samples = std::move(samples);
    out.transport = std::move(transport);
}

AnalysisSnapshot slice(const AnalysisSnapshot& window, int offset, int frames, const AnalysisHostRun* hostRun) {
    AnalysisSnapshot s;
    s.generation = window.generation;
    s.sampleRate = window.sampleRate;
    s.labels = window.labels;
    s.channels = window.channels;
    s.totalDroppedFrames = window.totalDroppedFrames;
    s.continuityEpoch = window.continuityEpoch;
    s.availability = window.availability;
    // Run lists are copied whole, with runs outside the slice; timecodeOfRuns and clockRecords
    // skip those later.
    s.clockRuns = window.clockRuns;
    s.timecodeRuns = window.timecodeRuns;
    s.requestedFrames = s.actualFrames = frames;
    s.sampleStart = window.sampleStart + offset;
    s.sampleEnd = s.sampleStart + frames;
    s.ready = true;
    copyFrames(window, offset, frames, s);
    if (hostRun != nullptr && hostRun->held) {
        s.lastHostKnown = true;
        s.lastHostSample = hostRun->hostSample;
    } else if (hostRun != nullptr) {
        s.hostMapped = true;
        // With a slice at 1200 and a run that maps local 1100 to host 5000, hostStart is 5100; 100
        // frames later hostEnd is 5200, which also becomes the last known position.
        s.hostStart = s.sampleStart + hostRun->hostSample - hostRun->localStart;
        s.hostEnd = s.hostStart + frames;
        s.lastHostKnown = true;
        s.lastHostSample = s.hostEnd;
    }
    return s;
}

UploadBuild buildUpload(const AnalysisSnapshot& p, const UploadFields& f, std::string& bytes) {
    // Negative counts are raised to 0 first, as a cast to size_t would turn them into a huge
    // allocation.
    const std::size_t capacity = static_cast<std::size_t>(AnalysisWire::kHeaderBytes) +
                                 static_cast<std::size_t>(std::max(p.channels, 0)) *
                                     (34 + 4 * static_cast<std::size_t>(std::max(p.actualFrames, 0)));
    std::vector<std::uint8_t> packet(capacity, 0);
    const int size = AnalysisWire::encodePacket(p, packet.data(), static_cast<int>(capacity), false);
    if (size <= 0) return UploadBuild::Skip;

    std::string transport;
    if (f.transport && p.actualFrames > 0 && p.transport.size() == static_cast<std::size_t>(p.actualFrames))
        transport = RerovevTransportRuns::encode(p.transport, p.actualFrames);
    const std::string timecode = f.timecode ? timecodeText(p, f) : std::string();
    std::string clock;
    // The caller's string is written further down, so Skip and Invalid leave it as it was.
    if (f.clockRuns && !clockRecords(p, clock)) return UploadBuild::Invalid;

    std::string line = "B\t" + std::to_string(size) + "\t" +
                       (p.hostMapped ? std::to_string(p.hostStart) + "\t" + std::to_string(p.hostEnd) : "-\t-");
    // A later field forces placeholders for the earlier ones. With clockRuns set, an unmapped
    // 900-byte packet without transport, timecode or runs gives B, 900, -, -, -, -, 0; without
    // clockRuns and timecode, an empty transport adds no field at all.
    if (f.clockRuns || !timecode.empty())
        line += "\t" + (transport.empty() ? "-" : transport) + "\t" + (timecode.empty() ? "-" : timecode);
    else if (!transport.empty())
        line += "\t" + transport;
    if (f.clockRuns) line += "\t" + std::to_string(clock.size());
    // The size in the line counts the packet alone and the clock length has its own field, so a
    // reader can tell where the records begin.
    bytes = line + "\n";
    bytes.append(reinterpret_cast<const char*>(packet.data()), static_cast<std::size_t>(size));
    bytes += clock;
    return UploadBuild::Ready;
}

bool sendPacket(int fd, const AnalysisSnapshot& packet, const UploadFields& fields) {
    std::string bytes;
    switch (buildUpload(packet, fields, bytes)) {
    case UploadBuild::Skip:
        return true;
    case UploadBuild::Invalid:
        return false;
    case UploadBuild::Ready:
        break;
    }
    std::string reply;
    return rerovevSocket::sendBytes(fd, bytes) && rerovevSocket::readReply(fd, reply, rerovevSocket::kReplyCap) &&
           reply == "OK";
}

} // namespace kirvo::rerovevPublisherWire
