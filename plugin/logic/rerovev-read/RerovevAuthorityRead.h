#pragma once

// The meter plug-in's client of the room authority socket: routes of the page's Zadudiv uids,
// the command lines of the page's reads, resets and heals, and the one blocking exchange that
// sends a command and takes its reply. No error text is kept: every failure is an empty result.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kirvo::rerovevAuthorityRead {

/// A route to a room source: kind 'g' (stem group), 'm' (master) or 's' (stem), and its id.
struct RerovevRoute {
    char kind = 0;
    std::string id;
    bool operator==(const RerovevRoute&) const = default;
};

/// One exchange's result: the reply line or JSON body as text, or a PCM packet as bytes; both
/// empty on failure.
struct RerovevRead {
    std::string text;
    std::vector<std::uint8_t> bytes;
};

/// One argument of a page call as the checks see it: a string, a number (integer or floating
/// point), or anything else.
using PageArg = std::variant<std::monostate, double, std::string>;

/// The route of "kirvo:connect:shared|<kind>|<id>", or nothing.
std::optional<RerovevRoute> rerovevRoute(std::string_view uid);

/// 1 to 20 decimal digits without a leading zero ("0" aside) within 64 bits; 0 only with allowZero.
bool rerovevOrdinal(std::string_view text, bool allowZero);

/// The loudness read (frames 0) or the PCM read of `frames` frames.
std::string rerovevReadCommand(const RerovevRoute& route, int frames);

/// The history, distribution, timeline and clock page commands of 3 to 6 page arguments
/// (args[0] is the uid `route` came from); empty when the arguments are refused.
std::string rerovevHistoryCommand(const RerovevRoute& route, std::span<const PageArg> args);

/// "RMS" with the route's letter and id.
std::string rerovevPlainRmsCommand(const RerovevRoute& route);

/// "XR" for [uid, session, epoch] (both ordinals without zero); empty when refused.
std::string rerovevResetCommand(std::span<const PageArg> args);

/// "HEALINFO", "HEALCLEAR" or "HEALAPPLY" for the page's [uid, operation, session, epoch, …] of a
/// master route; empty when refused.
std::string rerovevHealCommand(std::span<const PageArg> args);

/// The socket time-out of `command` in milliseconds.
int rerovevTimeoutMs(std::string_view command);

/// The longest first reply line (its newline included) accepted for `command`.
std::size_t rerovevLineCap(std::string_view command, int frames);

/// The per-user room directory "/tmp/kirvo-connect-<uid>".
std::string rerovevPrivateDirectory();

/// Sends `command` to "<directory>/authority.sock" and reads its reply (blocking; worker threads
/// only). `frames` is above 0 only for a PCM read.
RerovevRead readRerovevAuthority(const std::string& command, int frames, const std::string& directory);

} // namespace kirvo::rerovevAuthorityRead
