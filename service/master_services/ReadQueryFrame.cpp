/*
 * Parses the numeric fields of paged reads into locals first, so a rejected field leaves the
 * caller's value alone, and writes the length-prefixed data reply.
 */
#include "master_services/ReadQueryFrame.h"

#include "warden/WireText.h"

namespace kirvo::readquery {

bool parseLimit(std::string_view text, std::uint32_t max, std::uint32_t& limit) {
    std::uint32_t value = 0;
    if (!decimal(text, max, value)) return false;
    limit = value;
    return true;
}

bool parseSerial(std::string_view text, std::uint64_t& serial) {
    std::uint64_t value = 0;
    // "0" is refused here although parseCursor accepts it.
    if (!unsignedOrdinal(text, value) || value == 0) return false;
    serial = value;
    return true;
}

bool parseCursor(std::string_view text, std::optional<std::uint64_t>& cursor) {
    if (text == "-") {
        // "-" succeeds with an empty cursor, which stays distinct from "0", a cursor holding 0.
        cursor.reset();
        return true;
    }
    std::uint64_t value = 0;
    if (!unsignedOrdinal(text, value)) return false;
    cursor = value;
    return true;
}

bool sendData(int socket, std::string_view payload) {
    // The length counts payload bytes only: "abc" is announced as 3.
    const std::string head = "DATA\t" + decimalText(payload.size()) + "\n";
    return platform::sendAll(socket, head) && platform::sendAll(socket, payload);
}

} // namespace kirvo::readquery
