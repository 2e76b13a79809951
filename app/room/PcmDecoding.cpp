/*
 * Turns a binary sample packet into a PCM window, and refuses it unless it matches the source and
 * frame count that were asked for. decodePCM checks the fixed header with headerFits, lets
 * Wire::decodePacket read the rest, then compares labels and availability before moving the
 * samples into the result. decodeTimedLanPCM takes a reply made of one tab-separated text line
 * followed by such a packet. It decodes the packet before it applies the line's timing, because
 * the timing checks need the packet's frame count, generation, epoch and end position.
 */
#include <algorithm>
#include <charconv>
#include <cstring>

#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"
#include "wire/AnalysisWire.h"
#include "wire/RerovevTransportSync.h"

namespace kirvo {
namespace {

using Wire = AnalysisWire;

constexpr std::size_t maxPacketChannels = 32;
// One length byte and at most 32 bytes of text for a label.
constexpr std::size_t maxLabelBlockBytesPerChannel = 33;
constexpr std::size_t maxTimedLanLineBytes = 640;

/// The header checks, in order, that need no more than the 67 header bytes.
bool headerFits(const Wire::Header& h, std::size_t size, const RerovevRoomClient::Source& source, std::int64_t wanted,
                bool allowLanPartial) {
    const std::size_t channels = source.labels.size();
    if (std::memcmp(h.magic, Wire::kMagic, 4) != 0 || h.headerLength != Wire::kHeaderBytes || h.totalLength != size ||
        h.channels != channels)
        return false;
    // Float packets are accepted from any source, packed 24-bit ones just from a LAN source.
    if (h.version != Wire::kVersionFloat32 && !(h.version == Wire::kVersionPacked24 && source.lan)) return false;

    const std::int64_t requested = h.requestedFrames;
    // With 4800 frames wanted, a shared source may answer with 2400, but not with 0 or 9600. A LAN
    // source gets the same freedom when the caller allows it; others must match exactly.
    const bool partialAllowed = source.shared || (source.lan && allowLanPartial);
    if (requested != wanted && !(partialAllowed && requested >= 1 && requested < wanted)) return false;
    if (h.actualFrames != h.requestedFrames || h.ready != 1) return false;

    // The two positions come from the packet and may lie so far apart that plain subtraction would
    // overflow, which is undefined for signed integers.
    std::int64_t span = 0;
    if (h.sampleRateHz != source.rate || __builtin_sub_overflow(h.sampleEnd, h.sampleStart, &span) ||
        span != h.actualFrames || h.generation == 0)
        return false;

    // Two channels, 8 label bytes and 480 float frames need 67 + 8 + 2 + 2 * 480 * 4 = 3917 bytes;
    // packed samples need 2957. The channel and frame counts are already bounded here, so the
    // product stays small.
    const std::size_t width = h.version == Wire::kVersionFloat32 ? 4 : 3;
    if (h.labelsLength < channels || h.labelsLength > maxLabelBlockBytesPerChannel * channels) return false;
    const std::size_t expected = Wire::kHeaderBytes + std::size_t{h.labelsLength} + channels +
                                 channels * static_cast<std::size_t>(h.actualFrames) * width;
    return expected == size;
}

} // namespace

std::optional<RerovevRoomClient::PCM> RerovevRoomClient::decodePCM(std::span<const std::uint8_t> packet,
                                                                   const Source& source, std::int64_t wanted,
                                                                   bool allowLanPartial) {
    if (wanted < 1 || wanted > maximumWireFrames) return std::nullopt;
    if (source.labels.empty() || source.labels.size() > maxPacketChannels) return std::nullopt;
    Wire::Header header;
    if (!Wire::readHeader(packet.data(), packet.size(), header) ||
        !headerFits(header, packet.size(), source, wanted, allowLanPartial))
        return std::nullopt;

    // The packet reader checks the label block, availability bytes and samples, and converts the
    // samples in one pass into the one planar list that the window then owns.
    AnalysisSnapshot snapshot;
    if (Wire::decodePacket(packet.data(), packet.size(), source.lan, snapshot) != Wire::DecodeStatus::Ok)
        return std::nullopt;
    // The channel count matched earlier, but the names and their order must match too, or samples
    // would be assigned to the wrong channel.
    if (snapshot.labels != source.labels) return std::nullopt;
    // One channel marked with anything but 1 refuses the whole window; there is no partial set of
    // channels.
    if (!std::all_of(snapshot.availability.begin(), snapshot.availability.end(), [](std::uint8_t a) { return a == 1; }))
        return std::nullopt;
    // The reader checks finiteness of float samples; a 24-bit sample is always finite.

    PCM pcm;
    pcm.generation = snapshot.generation;
    pcm.epoch = snapshot.continuityEpoch;
    pcm.sampleStart = snapshot.sampleStart;
    pcm.sampleEnd = snapshot.sampleEnd;
    pcm.frames = snapshot.actualFrames;
    pcm.labels = std::move(snapshot.labels);
    pcm.rate = snapshot.sampleRate;
    pcm.planar = std::move(snapshot.samples);
    return pcm;
}

std::optional<RerovevRoomClient::PCM> RerovevRoomClient::decodeTimedLanPCM(std::span<const std::uint8_t> reply,
                                                                           const Source& source, std::int64_t wanted) {
    if (!source.lan) return std::nullopt;
    // The packet is binary and may itself contain newline bytes, so the first newline is the
    // boundary, and it must lie within the first 640 bytes.
    const auto head = reply.first(std::min(reply.size(), maxTimedLanLineBytes));
    const auto newline = std::find(head.begin(), head.end(), std::uint8_t{'\n'});
    if (newline == head.end()) return std::nullopt;
    const std::size_t lineBytes = static_cast<std::size_t>(newline - head.begin());
    const std::string_view line(reinterpret_cast<const char*>(reply.data()), lineBytes);
    if (!std::all_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    const auto packet = reply.subspan(lineBytes + 1);

    const auto fields = room::splitKeepingEmpty(line, '\t');
    if ((fields.size() != 7 && fields.size() != 8) || fields[0] != "DATA") return std::nullopt;
    std::uint64_t count = 0;
    const auto [countEnd, countError] = std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), count);
    // The stated count must equal the bytes after the newline exactly, so both a truncated packet
    // and trailing bytes are refused.
    if (fields[1].empty() || countError != std::errc() || countEnd != fields[1].data() + fields[1].size() ||
        count != packet.size())
        return std::nullopt;

    auto pcm = decodePCM(packet, source, wanted, true);
    if (!pcm) return std::nullopt;
    // Field 6 is the sync mode and is handled separately below; an eighth field, when present, is
    // the clock. The final true demands the canonical spelling of the host end position.
    const room::TimingFields timing{
        fields[2], fields[3], fields[4], fields[5], fields.size() == 8 ? std::optional(fields[7]) : std::nullopt, true};
    if (!room::applyTiming(timing, *pcm)) return std::nullopt;
    RerovevTransportSync::Mode mode{};
    if (!RerovevTransportSync::parse(fields[6], mode)) return std::nullopt;
    // In Continuous mode the reply must carry no transport states, so a runs field that yielded
    // some contradicts the mode.
    if (mode == RerovevTransportSync::Mode::Continuous && !pcm->transport.empty()) return std::nullopt;
    pcm->lanTransportSync = std::string(fields[6]);
    return pcm;
}

} // namespace kirvo
