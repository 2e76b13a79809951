#pragma once
// The Zadudiv publisher's side of room-warden's authority socket: the private connection and one
// line-for-line exchange. Every call is blocking and bounded by the socket's time-outs.

#include <cstddef>
#include <string>
#include <string_view>

#include "unix/UniqueFd.h"

namespace kirvo::rerovevSocket {

/// Reply cap of every exchange but the programme's.
inline constexpr std::size_t kReplyCap = 2048;
/// Reply cap of "M" (the programme JSON).
inline constexpr std::size_t kProgrammeReplyCap = 32768;
/// Socket time-outs of ordinary exchanges and of the session import.
inline constexpr int kExchangeTimeoutMs = 300;
inline constexpr int kImportTimeoutMs = 30'000;

/** A close-on-exec Unix stream socket connected to "<directory>/authority.sock", with receive and
    send time-outs of `timeoutMs` (the send time-out is set before the blocking connect, so a
    service whose backlog is full cannot hold the caller) and SIGPIPE suppressed. Invalid when the
    directory is not a private directory of the real user, the socket path exceeds 103 bytes, or
    the socket or connect fails. */
platform::UniqueFd rerovevAuthority(const std::string& directory, int timeoutMs);

/// Sets both time-outs; false on failure.
bool setExchangeTimeouts(int fd, int timeoutMs);

/// Sends every byte without SIGPIPE; false as soon as a send returns 0 or less.
bool sendBytes(int fd, std::string_view bytes);

/** Reads one reply line up to the first "\n" (not kept) into `reply`; nothing after the line is
    consumed. False on a time-out, a closed connection, or `cap` bytes without a
    newline. A carriage return stays part of the reply. */
bool readReply(int fd, std::string& reply, std::size_t cap);

/// Sends `line` and "\n", then reads the reply line as `readReply` does.
bool exchange(int fd, std::string_view line, std::string& reply, std::size_t cap = kReplyCap);

} // namespace kirvo::rerovevSocket
