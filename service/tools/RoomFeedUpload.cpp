/*
 * Builds the text and bytes a publisher sends. A caller registers with feedRegistration(), makes
 * one snapshot with feedSnapshot(), then for each packet sets its frame counts and sample range,
 * fills it with feedTone() and serialises it with feedUpload(). feedTone() sizes the samples from
 * that range, so the range must be set first.
 */
#include "tools/RoomFeedUpload.h"

#include <cmath>

#include "warden/UploadHeaders.h"
#include "warden/WireText.h"
#include "wire/AnalysisWire.h"
#include "wire/RerovevClockRuns.h"
#include "wire/RerovevTransportRuns.h"

namespace kirvo::tools {
namespace {
constexpr double kPi = 3.141592653589793;
}

std::string feedLabels(int channels) {
    static const char* names[] = {"L", "R", "C", "LFE", "Ls", "Rs", "Lb", "Rb"};
    std::string out;
    for (int c = 0; c < channels; ++c) {
        if (c != 0) out += ",";
        // Counted from one: channel index 8 becomes "Ch9".
        out += c < 8 ? std::string(names[c]) : "Ch" + std::to_string(c + 1);
    }
    return out;
}

std::string feedRegistration(const std::string& id, const std::string& role, const std::string& stem,
                             const std::string& room, double rate, int channels) {
    return feedRegistration("R", id, role, stem, room, rate, feedLabels(channels));
}

std::string feedRegistration(std::string_view word, const std::string& id, const std::string& role,
                             const std::string& stem, const std::string& room, double rate, const std::string& labels) {
    return std::string(word) + "\t" + id + "\t" + role + "\t" + stem + "\t" + room + "\t" + exactNumber(rate) + "\t" +
           labels + "\t1\n";
}

// Splits at each comma and keeps empty pieces, so "L,R" gives two labels and an empty text gives
// one empty label.
std::vector<std::string> feedLabelList(const std::string& labels) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = labels.find(',', from);
        out.push_back(labels.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

AnalysisSnapshot feedSnapshot(double rate, int channels) {
    AnalysisSnapshot s;
    s.sampleRate = rate;
    s.channels = channels;
    s.ready = true;
    // Marks every channel as available, one entry per channel.
    s.availability.assign(static_cast<std::size_t>(channels), 1);
    s.labels = feedLabelList(feedLabels(channels));
    return s;
}

void feedTone(AnalysisSnapshot& s, double levelDbfs, double freqHz, std::int64_t origin) {
    // Converts dBFS to a linear peak: -20 gives 10^-1, or 0.1.
    const double amplitude = std::pow(10.0, levelDbfs / 20.0);
    const auto frames = static_cast<std::size_t>(s.sampleEnd - s.sampleStart);
    const auto channels = static_cast<std::size_t>(s.channels);
    s.samples.resize(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase comes from the absolute sample position, not from the packet, so the sine runs
        // on unbroken across packets. With origin 0, a packet starting at 4800 begins with the
        // phase of sample 4800.
        const double phase = 2.0 * kPi * freqHz *
                             static_cast<double>(s.sampleStart - origin + static_cast<std::int64_t>(i)) / s.sampleRate;
        const float v = static_cast<float>(amplitude * std::sin(phase));
        // Each channel is one contiguous block: with 4800 frames, channel 1 starts at index 4800.
        for (std::size_t c = 0; c < channels; ++c) s.samples[c * frames + i] = v;
    }
}

std::string feedUpload(const FeedTiming& o, const AnalysisSnapshot& s) {
    std::string packet(static_cast<std::size_t>(AnalysisWire::packetSize(s, false)), '\0');
    AnalysisWire::encodePacket(s, reinterpret_cast<std::uint8_t*>(packet.data()), static_cast<int>(packet.size()),
                               false);
    // With host positions the window is also mapped onto the host timeline, which group reads need.
    const std::int64_t hostStart = s.sampleStart + o.hostOffset;
    std::string header =
        "B\t" + std::to_string(packet.size()) + "\t" +
        (o.host ? std::to_string(hostStart) + "\t" + std::to_string(s.sampleEnd + o.hostOffset) : "-\t-");
    const bool timing = !o.timecode.empty() || o.host;
    std::string clockBytes;
    // Header fields are told apart by position, so a later field forces the earlier ones to be
    // present, with "-" for those not in use. With only the clock on, both the transport and the
    // timecode field are "-".
    if (o.transport || timing || o.clock) {
        const std::vector<std::uint8_t> states(static_cast<std::size_t>(s.actualFrames), kTransportPlaying);
        header += "\t" + (o.transport ? RerovevTransportRuns::encode(states, s.actualFrames) : "-");
    }
    if (timing || o.clock) {
        header += "\t";
        // The host position is appended as the last part: timecode "25:0:0:-" with host start 4800
        // gives "25:0:0:-:4800", and without a timecode "0:0:0:-:4800".
        if (!timing)
            header += "-";
        else
            header += (o.timecode.empty() ? "0:0:0:-" : o.timecode) + ":" + (o.host ? std::to_string(hostStart) : "-");
    }
    if (o.clock) {
        AnalysisClockRun run;
        run.localStart = s.sampleStart;
        run.localEnd = s.sampleEnd;
        run.originSample = s.sampleStart;
        // Host time at the start of the packet: sample 48000 with offset 0 at 48000 Hz is 1.0
        // second.
        run.seconds = static_cast<double>(s.sampleStart + o.hostOffset) / s.sampleRate;
        run.playing = true;
        clockBytes.resize(RerovevClockRuns::kRecordBytes);
        RerovevClockRuns::encode({&run, 1}, reinterpret_cast<std::uint8_t*>(clockBytes.data()), clockBytes.size());
        // Announces the length of the clock bytes, which follow the packet without a separator.
        header += "\t" + std::to_string(clockBytes.size());
    }
    return header + "\n" + packet + clockBytes;
}

} // namespace kirvo::tools
