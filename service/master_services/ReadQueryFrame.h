#pragma once
// The frame of the paged read commands (hop, mapping, loss and boundary pages, the distribution):
// parse without the lock; under `authorityMutex` tick the authority and copy the page (the
// handler's own checks run there too); release; format the JSON; bound it; write a "DATA" head and
// the payload. Error lines composed under the mutex are sent after its release. Every failure but a
// failed send keeps the connection.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "warden/RoomState.h"
#include "warden/platform/ServiceSend.h"

namespace kirvo::readquery {

/// Largest payload a bounded read sends; a longer one is answered "ERR too-large".
inline constexpr std::size_t kMaxPayloadBytes = 1'100'000;

inline constexpr const char* errCommand = "ERR command\n";
inline constexpr const char* errCursor = "ERR cursor\n";
inline constexpr const char* errSource = "ERR source\n";
inline constexpr const char* errSession = "ERR session\n";
inline constexpr const char* errUnavailable = "ERR unavailable\n";
inline constexpr const char* errTooLarge = "ERR too-large\n";
inline constexpr const char* errMemory = "ERR memory\n";

/** A limit field: 1 to 7 digits, the value never above `max` while it is read, and at least 1.
    `limit` is untouched on failure. */
bool parseLimit(std::string_view text, std::uint32_t max, std::uint32_t& limit);
/** A session serial: an ordinal (1 to 20 digits, fits 64 bits) other than 0. Untouched on failure. */
bool parseSerial(std::string_view text, std::uint64_t& serial);
/** A cursor field: exactly "-" for none, else an ordinal (0 allowed). Untouched on failure. */
bool parseCursor(std::string_view text, std::optional<std::uint64_t>& cursor);

/** True when a payload of `bytes` bytes may be sent (at most 1,100,000). */
constexpr bool withinBound(std::size_t bytes) {
    return bytes <= kMaxPayloadBytes;
}

/** Writes "DATA\t<n>\n" and then the payload; the payload is not tried when the head failed.
    True when every byte went out. */
bool sendData(int socket, std::string_view payload);

/** Runs the frame on a parsed request. `copyLocked()` runs with `authorityMutex` held, after the
    tick: it checks identity, copies what the reply needs and returns null, or returns the error line
    to answer. `format()` builds the payload from the copies after the release. With `bounded`, a
    payload above 1,100,000 bytes is answered "ERR too-large". An allocation failure in either step
    answers "ERR memory" (the mutex released first). Returns whether the whole reply was written. */
template <class CopyLocked, class Format>
bool serve(RoomState& state, int socket, CopyLocked&& copyLocked, Format&& format, bool bounded) {
    try {
        const char* error = nullptr;
        {
            std::lock_guard lock(state.authorityMutex);
            state.authority.tick(state.clock());
            error = copyLocked();
        }
        if (error) return platform::sendAll(socket, error);
        const std::string payload = format();
        if (bounded && !withinBound(payload.size())) return platform::sendAll(socket, errTooLarge);
        return sendData(socket, payload);
    } catch (const std::bad_alloc&) {
        return platform::sendAll(socket, errMemory);
    }
}

} // namespace kirvo::readquery
