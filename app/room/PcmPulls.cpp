/*
 * Pulls a window of samples from a source, by HTTP when the source is not shared and otherwise by
 * tab-separated text commands to the authority of a directory. takeFrom chooses the route, retries
 * with simpler commands for older services, then decodes the payload and applies the timing in the
 * reply line. takeWire sends a similar command but returns the packet bytes undecoded. Both use
 * authorityPCM, which makes sure that a read meant for the master really came from it.
 */
#include <string>

#include "room/PcmTiming.h"
#include "room/RerovevRoomClient.h"

namespace kirvo {
namespace {

using Client = RerovevRoomClient;

// Delays run from 0 to 300 in steps of 5, so 15 is valid while 7 and 305 are not. Zero means that
// no delay field is sent.
constexpr std::int64_t maxStemDelayMs = 300;
constexpr std::int64_t stemDelayStepMs = 5;
/// The page's wire read: the packet header, 32 labels of 32 bytes with their length bytes,
/// 32 availability bytes, and 32 channels of 32-bit samples per frame.
constexpr std::int64_t wireBytesPerFrame = 128;
// 67 header bytes, 32 * 33 label bytes and 32 availability bytes make 1155. A read of 480 frames
// may thus return at most 128 * 480 + 1155 = 62595 bytes.
constexpr std::int64_t wireFixedBytes = 1155;
/// A payload no longer than this cannot hold a packet header.
constexpr std::size_t minWirePacketBytes = 67;
constexpr std::string_view unknownCommand = "ERR command";

bool delayInRange(std::int64_t ms) {
    return ms >= 0 && ms <= maxStemDelayMs && ms % stemDelayStepMs == 0;
}

std::string delayField(std::int64_t ms) {
    return "\tD" + std::to_string(ms);
}

bool isUnknownCommand(const std::optional<Client::AuthorityReply>& reply) {
    // A missing reply is not an unknown command; callers that want to retry on both must test for
    // both.
    return reply && reply->line == unknownCommand;
}

/// "P" answers that `masterId` is the effective master and not on standby.
bool stillMaster(const std::string& directory, const std::string& masterId) {
    const auto role = Client::authority("P\t" + masterId, directory, Client::maxReplyPayloadBytes);
    return role && role->line == "ROLE\t" + masterId + "\tM\t0";
}

std::optional<Client::PCM> takeLoopback(const Client::Source& source, std::int64_t frames) {
    if (!source.room) return std::nullopt;
    const std::string path = (source.isGroup ? "/group/" : "/pcm/") + source.id + "/" + std::to_string(frames);
    const auto body = Client::get(*source.room, path);
    if (!body) return std::nullopt;
    return Client::decodePCM(*body, source, frames, false);
}

} // namespace

std::optional<Client::AuthorityReply> Client::authorityPCM(const std::string& command, const std::string& directory,
                                                           const std::optional<std::string>& masterId,
                                                           std::int64_t maxPCMBytes) {
    if (!masterId) return authority(command, directory, maxPCMBytes);
    std::string flagged = command;
    // The master flag goes before a closing clock flag, which has to stay last: "E\tx\t480\tC"
    // becomes "E\tx\t480\tM\tC".
    if (flagged.ends_with("\tC")) {
        flagged.insert(flagged.size() - 2, "\tM");
    } else {
        flagged += "\tM";
    }
    auto reply = authority(flagged, directory, maxPCMBytes);
    // Any other outcome is final, including no reply at all; just the unknown command leads to the
    // slower check below.
    if (!isUnknownCommand(reply)) return reply;

    // A service without the master flag: the plain read counts only when the source is the
    // master both before and after it, so that a window read across a change of master is dropped.
    if (!stillMaster(directory, *masterId)) return std::nullopt;
    auto plain = authority(command, directory, maxPCMBytes);
    if (!plain || !plain->payload) return std::nullopt;
    if (!stillMaster(directory, *masterId)) return std::nullopt;
    return plain;
}

std::optional<Client::PCM> Client::takeFrom(const std::string& directory, const Source& source, std::int64_t frames,
                                            std::int64_t stemDelayMs) {
    const std::int64_t maxFrames = source.shared ? maximumWireFrames : maximumLoopbackFrames;
    if (frames < 1 || frames > maxFrames || !delayInRange(stemDelayMs)) return std::nullopt;
    const auto route = sharedWireRoute(source.uid);
    // A delay needs a shared source with a recognised route that is not the master's.
    if (stemDelayMs != 0 && (!source.shared || !route || route->kind == 'm')) return std::nullopt;
    if (!source.shared) return takeLoopback(source, frames);

    const std::optional<std::string> masterId =
        route && route->kind == 'm' ? std::optional<std::string>(source.id) : std::nullopt;
    // The optional fields have a fixed order: T for a group, then the delay, then C for the clock.
    // A group read of 480 frames delayed by 15 is "F\tid\t480\tT\tD15\tC".
    std::string base = (source.isGroup ? "F\t" : "E\t") + source.id + "\t" + std::to_string(frames);
    if (source.isGroup) base += "\tT";
    if (stemDelayMs != 0) base += delayField(stemDelayMs);

    auto reply = authorityPCM(base + "\tC", directory, masterId, maxReplyPayloadBytes);
    // The clock is optional, so the command is repeated without it, both when the service does not
    // know it and when no reply came.
    if (!reply || isUnknownCommand(reply)) {
        reply = authorityPCM(base, directory, masterId, maxReplyPayloadBytes);
    }
    bool timed = true;
    // A delayed read is not downgraded, because the plain commands carry no delay and would return
    // undelayed samples.
    if (source.isGroup && stemDelayMs == 0 && isUnknownCommand(reply)) {
        // Older services: a group read without timing, then the plain group read.
        timed = false;
        const std::string plain = source.id + "\t" + std::to_string(frames);
        reply = authority("F\t" + plain, directory, maxReplyPayloadBytes);
        if (isUnknownCommand(reply)) reply = authority("G\t" + plain, directory, maxReplyPayloadBytes);
    }
    if (!reply || !reply->payload) return std::nullopt;

    std::optional<room::TimingFields> timing;
    if (timed) {
        const auto fields = room::splitKeepingEmpty(reply->line, '\t');
        // Group and delayed reads add a letter field, so the same count can mean different things:
        // six fields are a read with a clock for a plain source, but a read without one for a
        // group. Any other count is refused.
        const std::size_t withLetter = source.isGroup || stemDelayMs != 0 ? 1 : 0;
        const std::size_t count = fields.size();
        if (count != 5 + withLetter && count != 6 + withLetter) return std::nullopt;
        // The clock field is last, and present only when the command asked for it.
        const bool hasClock = count == 6 + withLetter;
        timing = room::TimingFields{fields[2],
                                    fields[3],
                                    fields[4],
                                    withLetter ? std::optional(fields[5]) : std::nullopt,
                                    hasClock ? std::optional(fields.back()) : std::nullopt,
                                    false};
    }
    // Decoding comes first because applyTiming checks its fields against the decoded window. A
    // window with bad timing is dropped whole.
    auto pcm = decodePCM(*reply->payload, source, frames, false);
    if (!pcm || (timing && !room::applyTiming(*timing, *pcm))) return std::nullopt;
    return pcm;
}

std::optional<std::vector<std::uint8_t>> Client::takeWire(const std::string& directory, std::string_view uid,
                                                          std::int64_t frames, std::int64_t stemDelayMs) {
    const auto route = sharedWireRoute(uid);
    if (frames < 1 || frames > maximumWireFrames || !route || !delayInRange(stemDelayMs)) return std::nullopt;
    if (stemDelayMs != 0 && route->kind == 'm') return std::nullopt;
    // Every route kind other than 'g' is read with "S", the master included.
    std::string command = (route->kind == 'g' ? "G\t" : "S\t") + route->id + "\t" + std::to_string(frames);
    if (stemDelayMs != 0) command += delayField(stemDelayMs);
    const std::optional<std::string> masterId =
        route->kind == 'm' ? std::optional<std::string>(route->id) : std::nullopt;
    auto reply = authorityPCM(command, directory, masterId, wireBytesPerFrame * frames + wireFixedBytes);
    // Length is the one property of the packet checked here; its header and samples go back
    // unread.
    if (!reply || !reply->payload || reply->payload->size() < minWirePacketBytes) return std::nullopt;
    return std::move(reply->payload);
}

} // namespace kirvo
