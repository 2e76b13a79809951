#pragma once

// The remembered room of a LAN receiver and its JSON form: one object with "host" (string),
// "port" (number), "fingerprint" (string), "name" (string) and "key" (the key bytes in standard
// Base64 with padding). A field that is none is left out, never written as null. Reading accepts
// an absent or null value for the four optional keys, ignores unknown keys, and refuses the
// object when "key" is missing, not a string or not valid Base64, when a present value has
// another type, or when the text is longer than 1,024 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kirvo {

struct RerovevLanSavedRoom {
    /// The longest remembered-room text that reads back.
    static constexpr std::size_t maxTextBytes = 1024;

    std::optional<std::string> host{};        ///< a room joined by host and port
    std::optional<std::int64_t> port{};       ///< ditto
    std::optional<std::string> fingerprint{}; ///< 24 lower-case hex digits of an advertised room
    std::optional<std::string> name{};        ///< display name
    std::vector<std::uint8_t> key{};          ///< the room's pairing key (its length is the reader's check)

    bool operator==(const RerovevLanSavedRoom&) const = default;

    /// The JSON text; no size limit is applied here.
    std::string encode() const;
    /// The room of a JSON text, or nothing (see above).
    static std::optional<RerovevLanSavedRoom> decode(std::string_view text);
};

} // namespace kirvo
