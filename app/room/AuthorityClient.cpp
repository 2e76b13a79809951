/*
 * Sends one command line to the authority over a Unix socket and reads back one line, followed by
 * a counted payload when that line begins with "DATA" and a TAB. authority checks the command, the
 * directory and the socket file before it connects, and gives nothing when a step fails. readLine
 * leaves what follows the newline in the socket, so the payload read starts at the first payload
 * byte.
 */
#include "room/RerovevRoomClient.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>

#include "limits/Utf8.h"
#include "room/AuthorityLineCaps.h"
#include "room/platform/AuthoritySocket.h"
#include "unix/PrivateFiles.h"
#include "unix/UnixSocket.h"

namespace kirvo {
namespace {

constexpr std::string_view socketName = "authority.sock";
constexpr std::string_view dataPrefix = "DATA\t";
constexpr int exchangeTimeoutMs = 500;
constexpr int healApplyReceiveTimeoutMs = 15'000;

// These two commands wait up to 15 s for their reply instead of 500 ms.
bool isHealApply(std::string_view command) {
    return command.starts_with("HEALAPPLY\t") || command.starts_with("LANHEALAPPLY\t");
}

/// The byte count of a "DATA" line: the decimal text after the TAB, up to the next TAB or the end.
std::optional<std::int64_t> dataCount(std::string_view line) {
    std::string_view text = line.substr(dataPrefix.size());
    text = text.substr(0, text.find('\t'));
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    // The whole field must be a number: "480" gives 480, while "48a", an empty field or a value
    // beyond 64 bits gives nothing. A minus sign does parse, so the caller must check the range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return count;
}

} // namespace

bool RerovevRoomClient::privateDirectory(const std::string& path) {
    return platform::privateDirectoryOk(path, ::getuid());
}

std::optional<std::string> RerovevRoomClient::readLine(int socket, std::size_t cap) {
    // Peek, then consume up to and including the newline, so that no payload byte is taken.
    std::string line;
    char buffer[4096];
    while (line.size() < cap) {
        // The newline counts towards the cap. With a cap of 128, a line of 127 bytes and its
        // newline passes, while 128 bytes without a newline end the loop with nothing.
        const std::size_t want = std::min(sizeof buffer, cap - line.size());
        const long seen = room::platform::peekSome(socket, buffer, want);
        if (seen <= 0) return std::nullopt;
        const std::string_view view(buffer, static_cast<std::size_t>(seen));
        const std::size_t newline = view.find('\n');
        const std::size_t take = newline == std::string_view::npos ? view.size() : newline + 1;
        if (!room::platform::consumeExactly(socket, buffer, take)) return std::nullopt;
        if (newline != std::string_view::npos) {
            line.append(buffer, newline);
            // Checked on the whole line, since a multi-byte character may be split between two
            // peeks.
            if (!limits::isWellFormedUtf8(line)) return std::nullopt;
            return line;
        }
        line.append(buffer, take);
    }
    return std::nullopt;
}

std::optional<RerovevRoomClient::AuthorityReply>
RerovevRoomClient::authority(std::string_view command, const std::string& directory, std::int64_t maxPCMBytes) {
    // A newline ends the request, so one inside the command would split it in two.
    if (command.find('\n') != std::string_view::npos) return std::nullopt;
    if (!privateDirectory(directory)) return std::nullopt;
    const std::string socketPath = directory + "/" + std::string(socketName);
    if (socketPath.size() > platform::maxSocketPathBytes) return std::nullopt;
    if (!room::platform::privateSocketFile(socketPath, ::getuid())) return std::nullopt;
    const int receiveMs = isHealApply(command) ? healApplyReceiveTimeoutMs : exchangeTimeoutMs;
    const auto fd = room::platform::connectAuthority(socketPath, receiveMs, exchangeTimeoutMs);
    if (!fd.valid()) return std::nullopt;

    std::string request(command);
    request.push_back('\n');
    if (!room::platform::sendOnce(fd.get(), request)) return std::nullopt;
    auto line = readLine(fd.get(), room::authorityLineCap(command));
    if (!line) return std::nullopt;
    if (!line->starts_with(dataPrefix)) return AuthorityReply{std::move(*line), std::nullopt};

    const auto count = dataCount(*line);
    // The count is bounded before it sizes the buffer, so a reply cannot cause an allocation above
    // maxPCMBytes.
    if (!count || *count <= 0 || *count > maxPCMBytes) return std::nullopt;
    std::vector<std::uint8_t> payload(static_cast<std::size_t>(*count));
    if (room::platform::receiveUpTo(fd.get(), payload.data(), payload.size()) != payload.size()) return std::nullopt;
    return AuthorityReply{std::move(*line), std::move(payload)};
}

bool RerovevRoomClient::sharedAuthorityAvailable(const std::string& directory) {
    // A failed exchange and a reply that does not begin with a brace both count as unavailable.
    const auto reply = authority("L", directory, maxReplyPayloadBytes);
    return reply && reply->line.starts_with('{');
}

} // namespace kirvo
