#pragma once
// The HTTP/1.0 side of the loopback room server, without sockets: reading a request head, checking
// it, routing its path, and the head of every reply.

#include <cstddef>
#include <string>
#include <string_view>

namespace kirvo {

namespace roomhttp {

inline constexpr int kOk = 200;
inline constexpr int kBadRequest = 400;
inline constexpr int kForbidden = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kMethodNotAllowed = 405;
inline constexpr int kUnavailable = 503;

inline constexpr std::string_view kJsonType = "application/json";
inline constexpr std::string_view kPacketType = "application/octet-stream";
inline constexpr std::string_view kTextType = "text/plain";

/// Bytes read per receive, and the head size past which a head without its blank line is refused.
inline constexpr std::size_t kReadChunkBytes = 512;
inline constexpr std::size_t kMaxHeadBytes = 2047;
/// Longest source or group id in a PCM path, and the frame counts a PCM path may ask for.
inline constexpr std::size_t kMaxIdBytes = 128;
inline constexpr int kMaxFrames = 8192;

/// "OK" for 200, the error reasons for the others.
std::string_view reason(int status);

/** The reply head: status line, Content-Type, Content-Length, Cache-Control and Connection, each
    ended by CRLF, then the empty line. */
std::string replyHead(int status, std::string_view contentType, std::size_t bodyLength);

/// True once the head holds its blank line (CRLF CRLF).
bool headComplete(std::string_view head);

/// 1 to 5 decimal digits (leading zeros allowed) with a value from 1 to 8,192.
bool decimalFrames(std::string_view text, int& frames);

enum class Route { Sources, Groups, Pcm, Group };

/// A checked request: `status` is 0 when routed, else the error reply's status.
struct Request {
    int status = 0;
    Route route = Route::Sources;
    std::string id; ///< source or group id of a PCM route
    int frames = 0;
};

/** Checks a complete head in the server's order: method (405), path (400), authorization with
    `token` (403), route (404), then a PCM path's id and frame count (400). */
Request parseRequest(std::string_view head, std::string_view token);

} // namespace roomhttp

} // namespace kirvo
