#pragma once

// The two secrets of LAN room sharing: the pairing key of this machine's room (32 random bytes,
// made the first time a share needs it and kept for good) and the room a receiver remembers.
// They live as the items "sender-v1" and "receiver-manual-v1" of the service
// "<application id>.rerovev.lan" in a private store (platform/SecretItems.h); the application
// roots it at applicationKeyStoreDirectory(user data folder).
//
// Every operation is synchronous and may touch the disk: callers run it off the main thread.
// Nothing is logged or cached; failures are none or false, and a store item of the wrong
// length, mode or owner is never repaired or replaced.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lan/transport/RerovevLanSavedRoom.h"
#include "lan/transport/TlsPsk.h"
#include "lan/transport/platform/SecretItems.h"

namespace kirvo {

class RerovevLanIdentityStore {
public:
    using Key = std::array<std::uint8_t, TlsPsk::keyBytes>;

    static constexpr std::string_view senderAccount = "sender-v1";
    static constexpr std::string_view receiverAccount = "receiver-manual-v1";
    static constexpr std::string_view serviceSuffix = ".rerovev.lan";

    /// The file store under `root` for `appId` (the built-in application id when empty).
    RerovevLanIdentityStore(std::string root, std::string_view appId);
    /// Any store (tests pass a fake).
    explicit RerovevLanIdentityStore(std::shared_ptr<lan::platform::SecretItems> items);

    /// "<appId>.rerovev.lan".
    static std::string serviceName(std::string_view appId);

    /// The pairing key: the stored one when it is exactly 32 bytes (another length gives none on
    /// every call), or, when none is stored, 32 fresh random bytes added for good. Of two callers
    /// racing to make it, both get the key that was stored first. None when the store fails.
    std::optional<Key> senderKey() const;
    /// The remembered room, or none (absent, unreadable, over 1,024 bytes or not decodable).
    std::optional<RerovevLanSavedRoom> savedRoom() const;
    /// Stores `room` as the remembered room in place of any earlier one; true on success.
    bool saveRoom(const RerovevLanSavedRoom& room) const;
    /// True when no remembered room exists afterwards.
    bool removeRoom() const;

private:
    std::optional<Key> storedKey(lan::platform::ItemStatus& status) const;

    std::shared_ptr<lan::platform::SecretItems> items_;
};

} // namespace kirvo
