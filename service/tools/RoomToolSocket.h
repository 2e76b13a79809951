#pragma once
// The room tools' side of the authority socket: one blocking connection to "authority.sock" in a
// private directory, whole sends, reply lines and counted payloads, each with a receive time-out.

#include <cstddef>
#include <string>

#include "unix/UniqueFd.h"

namespace kirvo::tools {

class RoomToolSocket {
public:
    /** Connects to DIR/authority.sock; `error` names the failure when it returns false. */
    bool connect(const std::string& dir, std::string& error);
    /** Sends every byte; false when the peer is gone. */
    bool send(const std::string& bytes);
    /** One reply line without its newline; false on time-out, close or a line over 1 MiB. */
    bool readLine(std::string& line, int timeoutMs = 10'000);
    /** Exactly `count` further bytes; false on time-out or close. */
    bool readBytes(std::size_t count, std::string& out, int timeoutMs = 10'000);

private:
    bool fill_(int timeoutMs);

    platform::UniqueFd fd_;
    std::string buffer_;
};

/** The byte count of a "DATA\t<n>…" or "STATE\t<n>…" reply line (digits right after the TAB);
    false for any other line. */
bool payloadBytes(const std::string& line, std::size_t& count);

} // namespace kirvo::tools
