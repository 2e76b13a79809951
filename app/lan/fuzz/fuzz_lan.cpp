// The LAN decoders on arbitrary bytes. The first byte picks the decoder; the rest is its input.
//   0: the remembered room's JSON (RerovevLanSavedRoom::decode), re-encoded and decoded again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "lan/transport/RerovevLanSavedRoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0]) {
    case 0: {
        const auto room = kirvo::RerovevLanSavedRoom::decode(rest);
        // What decodes must survive its own encoding (texts that are valid UTF-8 stay as they are).
        if (room) {
            const auto again = kirvo::RerovevLanSavedRoom::decode(room->encode());
            if (!again || again->key != room->key || again->port != room->port) std::abort();
        }
        break;
    }
    default:
        break;
    }
    return 0;
}
