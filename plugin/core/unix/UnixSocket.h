#pragma once
// Unix stream sockets shared by the room service, the application and the overlay host: the
// listening socket with its stale-file probe, accepted connections, peer credentials, time-outs and
// whole sends.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "unix/UniqueFd.h"

namespace kirvo::platform {

/** Longest socket path the service accepts (the portable sun_path size less its terminator). */
inline constexpr std::size_t maxSocketPathBytes = 103;

enum class ListenStatus {
    Ok,
    CreateFailed, ///< socket() failed
    BindFailed,   ///< a live server owns the path, the file there is not our private socket, or bind failed
    ListenFailed,
};

/** Creates a Unix stream socket bound to `path` (at most 103 bytes) with mode 0600 (umask 077 while
    binding) and listening with a backlog of 16. When the address is in use and the file there is a
    socket owned by `owner` with no group or other bit, a connect probe decides: a live server keeps
    it (BindFailed); a stale file is unlinked and bound once more. */
ListenStatus listenUnix(const std::string& path, uid_t owner, UniqueFd& out);

/** Waits up to `timeoutMs` for `fd` to become readable; false on time-out or error. */
bool waitReadable(int fd, int timeoutMs);

/** Accepts one connection, close-on-exec; invalid on failure. */
UniqueFd acceptConnection(int listenFd);

/** The peer's user id from the kernel's credentials of the connection; false when unknown. */
bool peerUserId(int fd, uid_t& uid);

/** Sets the receive and send time-outs of a connection. */
bool setTimeouts(int fd, int receiveMs, int sendMs);

/// A send that makes no progress for this long gives up (a peer that stopped reading).
inline constexpr int sendStallMs = 2000;
/// No single text takes longer than this to send, however steadily the peer reads.
inline constexpr int sendDeadlineMs = 30'000;
/// While the peer's buffer is full, the stop request is checked at least this often.
inline constexpr int sendSliceMs = 50;

/** Sends the whole text without raising SIGPIPE, repeating partial sends; true when every byte went
    out (an empty text is true). False as soon as a send returns 0 or fails, no byte goes out for
    `sendStallMs`, the whole text has not gone out after `sendDeadlineMs`, or `stop` answers true
    (`stop`, when given, is checked between chunks and while waiting for the peer). Never blocks in
    the send itself. */
bool sendWhole(int fd, std::string_view text, bool (*stop)() = nullptr);

enum class ReceiveStatus { Data, Closed, Retry, Failed };

/** One receive of at most `capacity` bytes. Retry means the receive time-out passed or a signal
    interrupted the call. */
ReceiveStatus receiveSome(int fd, char* buffer, std::size_t capacity, std::size_t& received);

/** Connects a fresh Unix stream socket (close-on-exec) to `path`; invalid on failure. With
    `timeoutMs` above 0 the receive and send time-outs are set first, so that a server with a full
    backlog holds the connect for at most that long. */
UniqueFd connectUnix(const std::string& path, int timeoutMs = 0);

} // namespace kirvo::platform
