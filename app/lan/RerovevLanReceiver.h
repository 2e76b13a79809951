#pragma once

// The receiver side of LAN room sharing. So far only its room fingerprint, which the host's
// service name and the receiver's source uids both carry.

#include <cstdint>
#include <span>
#include <string>

namespace kirvo {

class RerovevLanReceiver {
public:
    /// The first 12 bytes of the SHA-256 of `bytes` as 24 lower-case hexadecimal digits.
    static std::string digest(std::span<const std::uint8_t> bytes);
};

} // namespace kirvo
