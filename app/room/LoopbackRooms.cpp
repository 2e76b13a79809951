/*
 * Lists the room servers announced by small text files in a directory, and sends requests to a
 * listed one. rooms checks the directory, sorts its entry names, reads each matching file through
 * privateDescriptor, parses it and drops rooms whose process is gone. One bad file is skipped
 * without spoiling the rest, while an unusable directory gives an empty list. get then needs just
 * the port and token that the parsed Room carries.
 */
#include "room/RerovevRoomClient.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>

#include "limits/Utf8.h"
#include "room/LoopbackHttp.h"
#include "room/platform/RoomFiles.h"

namespace kirvo {
namespace {

constexpr std::string_view discoveryMagic = "KIRVO_REROVEV_1";
constexpr std::size_t maxDiscoveryNameBytes = 99;
constexpr std::size_t maxDescriptorBytes = 255;
constexpr std::size_t tokenLength = 32;

bool discoveryName(std::string_view name) {
    return name.starts_with("room-") && name.ends_with(".txt") && name.find('/') == std::string_view::npos &&
           name.size() <= maxDiscoveryNameBytes;
}

/// A decimal integer in [low, high] written with digits only.
std::optional<std::int64_t> decimalIn(std::string_view text, std::int64_t low, std::int64_t high) {
    std::int64_t value = 0;
    // from_chars accepts a leading "-" for signed types, so signs are refused first. Leading zeros
    // still pass: "080" reads as 80.
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
    return value;
}

bool lowerHexToken(std::string_view text) {
    return text.size() == tokenLength && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto newline = text.find('\n');
        // The pieces are views into `text`, which must outlive them. Text ending in a newline
        // yields a final empty piece.
        pieces.push_back(text.substr(0, newline));
        if (newline == std::string_view::npos) return pieces;
        text.remove_prefix(newline + 1);
    }
}

/// The room a discovery file describes, or nothing when any piece breaks its rule.
std::optional<RerovevRoomClient::Room> parseDiscovery(const std::string& name, std::string_view text) {
    const auto pieces = splitLines(text);
    // Four lines, each closed by a newline, split into five pieces with the last one empty. A file
    // without its final newline gives four pieces and is refused, as is one with anything after
    // it.
    if (pieces.size() != 5 || pieces[0] != discoveryMagic || !pieces[4].empty()) return std::nullopt;
    const auto pid = decimalIn(pieces[1], 1, std::numeric_limits<std::int32_t>::max());
    const auto port = decimalIn(pieces[2], 1, 65'535);
    if (!pid || !port || !lowerHexToken(pieces[3])) return std::nullopt;
    // The token is copied because the pieces point into text that rooms discards after each file.
    return RerovevRoomClient::Room{name, *pid, *port, std::string(pieces[3])};
}

} // namespace

std::optional<std::string> RerovevRoomClient::privateDescriptor(const std::string& path) {
    auto text = room::platform::readPrivateSmallFile(path, ::getuid(), maxDescriptorBytes);
    if (!text || !limits::isWellFormedUtf8(*text)) return std::nullopt;
    return text;
}

std::vector<RerovevRoomClient::Room> RerovevRoomClient::rooms(const std::string& directory) {
    if (!privateDirectory(directory)) return {};
    auto names = room::platform::entryNames(directory);
    if (!names) return {};
    // Sorting makes the result independent of the order in which the directory lists its entries.
    // The order is by bytes, so "room-10.txt" comes before "room-2.txt".
    std::sort(names->begin(), names->end());
    std::vector<Room> found;
    for (const auto& name : *names) {
        if (!discoveryName(name)) continue;
        const auto text = privateDescriptor(directory + "/" + name);
        if (!text) continue;
        auto room = parseDiscovery(name, *text);
        // A discovery file can outlive the process that it names, so such leftovers are dropped
        // here.
        if (!room || !room::platform::processExists(room->pid)) continue;
        found.push_back(std::move(*room));
    }
    return found;
}

std::optional<std::vector<std::uint8_t>> RerovevRoomClient::get(const Room& room, std::string_view path) {
    return room::loopbackGet(room.port, room.token, path);
}

} // namespace kirvo
