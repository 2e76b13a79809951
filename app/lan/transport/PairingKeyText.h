#pragma once

// The pairing key as users see and type it: every byte as two hexadecimal digits, in order,
// 64 characters.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lan/transport/TlsPsk.h"

namespace kirvo::lan {

using PairingKey = std::array<std::uint8_t, TlsPsk::keyBytes>;

/// Lower-case hexadecimal text of the key bytes.
std::string pairingKeyText(std::span<const std::uint8_t> key);

/// The key of a text of exactly 64 ASCII hexadecimal digits (either case); nothing otherwise.
std::optional<PairingKey> decodePairingKey(std::string_view text);

} // namespace kirvo::lan
