#pragma once
// One client connection of the room service: the receive loop with its framing, the two binary
// uploads, the routing of every command word and the detach of its publisher when it ends.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "warden/ConnectionFramer.h"
#include "warden/ProgrammeServices.h"
#include "warden/UploadHeaders.h"
#include "unix/UniqueFd.h"
#include "unix/UnixSocket.h"

namespace kirvo {

struct RoomState;
class CommandDispatcher;

class Connection {
public:
    /// A connection whose peer is silent this long checks whether the service is stopping.
    static constexpr int receiveTimeoutMs = 500;
    /// A peer that takes no byte of a reply within this time loses its connection.
    static constexpr int sendTimeoutMs = platform::sendStallMs;

    /** Takes every reply of an in-process connection; false ends the connection as a failed send. */
    using ReplySink = std::function<bool(std::string_view)>;

    Connection(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher, platform::UniqueFd socket,
               std::string name);
    /** A connection without a socket: the caller feeds the received bytes and `sink` takes the
        replies. Words served by `ProgrammeServices::serveIndexed` get socket -1. */
    Connection(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher, ReplySink sink,
               std::string name);

    /** Runs until the peer closes, a framing error or failed send ends the connection, or the service
        stops; then detaches the connection's publisher and closes the socket. */
    void serve();

    /** Handles received bytes: every complete line and upload in them is answered in order. False
        when the connection must end (framing error, failed send, stop requested). */
    bool feed(std::string_view bytes);

    /** Detaches the connection's publisher and closes the socket (takes the service mutex). */
    void finish();

private:
    void receiveLoop_();
    bool handlePcmRead_(const std::vector<std::string>& f);
    bool handleItem_(ConnectionFramer::Item& item);
    bool handleLine_(const std::string& line);
    bool handleLanHeal_(const std::vector<std::string>& f);
    bool handlePacket_(const std::string& bytes);
    bool handleImage_(const std::string& bytes);
    bool reply_(std::string_view text);
    bool indexed_(const std::vector<std::string>& f, const std::string& scope = {});
    /** Walks a master packet's transport bytes from the source's last known state; true when a
        stopped transport started playing. Stores the new last known state. */
    bool transportStartedLocked_(const std::vector<std::uint8_t>& transport);
    void updateTimecodeLocked_(const AnalysisSnapshot* packet);
    void endLocked_();
    /** One line on stderr: this connection, its publisher and why it ended. */
    void logEnd_(const char* reason) const noexcept;

    RoomState& state_;
    ProgrammeServices& services_;
    CommandDispatcher& dispatcher_;
    platform::UniqueFd socket_;
    ReplySink sink_;
    std::string name_;
    std::string registeredId_;
    ConnectionFramer framer_;
    PendingPCM pending_;
};

} // namespace kirvo
