#pragma once
// One client connection of the room service: the receive loop with its framing, the two binary
// uploads, the routing of every command word and the detach of its publisher when it ends.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "warden/ConnectionFramer.h"
#include "warden/ProgrammeServices.h"
#include "warden/UploadHeaders.h"
#include "warden/platform/UniqueFd.h"

namespace kirvo {

struct RoomState;
class CommandDispatcher;

class Connection {
 public:
  /// A connection whose peer is silent this long checks whether the service is stopping.
  static constexpr int receiveTimeoutMs = 500;
  /// A peer that does not take a reply within this time loses its connection.
  static constexpr int sendTimeoutMs = 2000;

  Connection(RoomState& state, ProgrammeServices& services, CommandDispatcher& dispatcher,
             platform::UniqueFd socket, std::string name);

  /** Runs until the peer closes, a framing error or failed send ends the connection, or the service
      stops; then detaches the connection's publisher and closes the socket. */
  void serve();

 private:
  void receiveLoop_();
  bool handleItem_(ConnectionFramer::Item& item);
  bool handleLine_(const std::string& line);
  bool handleLanHeal_(const std::vector<std::string>& f);
  bool handlePacket_(const std::string& bytes);
  bool handleImage_(const std::string& bytes);
  bool reply_(const std::string& text);
  bool indexed_(const std::vector<std::string>& f, const std::string& scope = {});
  /** Walks a master packet's transport bytes from the source's last known state; true when a
      stopped transport started playing. Stores the new last known state. */
  bool transportStartedLocked_(const std::vector<std::uint8_t>& transport);
  void updateTimecodeLocked_(const AnalysisSnapshot* packet);
  void endLocked_();

  RoomState& state_;
  ProgrammeServices& services_;
  CommandDispatcher& dispatcher_;
  platform::UniqueFd socket_;
  std::string name_;
  std::string registeredId_;
  ConnectionFramer framer_;
  PendingPCM pending_;
};

}  // namespace kirvo
